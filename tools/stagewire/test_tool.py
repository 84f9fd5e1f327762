#!/usr/bin/env python3
"""The stagewire tool run as a user runs it: exit codes, what goes to stdout and to stderr, JSON
read by a real parser, the text form and its round trip, and the watch mode's reloading.

test_tool.py --tool STAGEWIRE --scenes DIR --plugins DIR --corpus DIR --seeds DIR
             [--nudge V1.DLR V2.DLR] [--runner PROGRAM...]
A runner (wine) runs the tool; the watch test then stays out (it needs POSIX signals).
"""
import argparse
import json
import os
import queue
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None


def norm(raw, paths):
    # Output must be UTF-8; decoding raises otherwise. Under Wine, lines end in CR LF, and the
    # paths in messages come back with a drive and backslashes.
    text = raw.decode("utf-8")
    if ARGS.runner:
        text = text.replace("\r\n", "\n")
        if paths:
            text = re.sub(r"\b[A-Za-z]:/", "/", text.replace("\\", "/"))
    return text


def tool(*args, timeout=120, stdin=None, file_limit=None, env=None):
    # file_limit: the largest file the tool may write, in bytes; a write past it fails (EFBIG).
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    p = subprocess.run(ARGS.runner + [ARGS.tool] + [str(a) for a in args], capture_output=True, timeout=timeout,
                       input=stdin, preexec_fn=limit if file_limit is not None else None,
                       env=dict(os.environ, **env) if env else None)
    return p.returncode, norm(p.stdout, False), norm(p.stderr, True)


def raw_tool(*args, stdin=None):
    # Standard output as bytes, for a scene written there.
    p = subprocess.run(ARGS.runner + [ARGS.tool] + [str(a) for a in args], capture_output=True, timeout=60, input=stdin)
    return p.returncode, p.stdout, norm(p.stderr, True)


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w", encoding=None if isinstance(data, bytes) else "utf-8") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def i32(*v):
    return struct.pack("<%di" % len(v), *v)


def f32(*v):
    return struct.pack("<%df" % len(v), *v)


def field(s):
    return s + b"\0"


class Work(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="stagewire-test-")
        self.scenes = ARGS.scenes
        self.plugins = ARGS.plugins

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def build(self, text, name="t.scn"):
        write(self.path(name + ".txt"), text)
        rc, out, err = tool("build", self.path(name + ".txt"), "-o", self.path(name))
        self.assertEqual((rc, out, err), (0, "", ""), text)
        return self.path(name)


class Conventions(Work):
    def test_help_goes_to_stdout_and_succeeds(self):
        for args, usage in [(["--help"], "Usage: stagewire [OPTIONS] SUBCOMMAND"), (["-h"], "Usage: stagewire"),
                            (["show", "--help"], "Usage: stagewire show"), (["run", "-h"], "Usage: stagewire run"),
                            (["dump", "--help"], "Usage: stagewire dump"), (["build", "--help"], "Usage: stagewire build")]:
            rc, out, err = tool(*args)
            self.assertEqual((rc, err), (0, ""), args)
            self.assertIn(usage, out, args)
        rc, out, err = tool("run", "--help")
        for option in ("--frames", "--watch", "--fps", "--json", "--plugins"):
            self.assertIn(option, out)

    def test_version(self):
        rc, out, err = tool("--version")
        self.assertEqual((rc, err), (0, ""))
        self.assertRegex(out, r"^stagewire \d+\.\d+\.\d+\n$")

    def test_usage_errors_name_the_argument_and_exit_2(self):
        scene = os.path.join(self.scenes, "harbour.scn")
        for args, named in [([], "a command is needed"), (["bogus"], "bogus"), (["show", scene, "--bogus"], "--bogus"),
                            (["show"], "SCENE"), (["run", scene, "--frames", "abc"], "--frames"),
                            (["run", scene, "--frames", "-1"], "--frames"), (["run", scene], "--frames"),
                            (["run", scene, "--frames", "1000001"], "--frames"),
                            (["run", scene, "--frames", "1", "--fps", "5"], "--watch"),
                            (["run", scene, "--watch", "--fps", "0"], "--fps"),
                            (["build", scene], "--output"), (["show", scene, "--plugins"], "--plugins")]:
            rc, out, err = tool(*args)
            self.assertEqual((rc, out), (2, ""), args)
            self.assertEqual(err.count("\n"), 1, (args, err))
            self.assertTrue(err.startswith("stagewire: ") and named in err, (args, err))

    def test_plugins_are_found_by_default_in_a_fixed_order(self):
        # harbour.scn's Say line binds only when the example plug-ins are loaded. The order:
        # --plugins, then STAGEWIRE_PLUGINS, then the scene's folder when it holds a plug-in, then
        # the examples built beside the tool (this test runs the tool in its build tree).
        if ARGS.runner:
            self.skipTest("the build tree's layout is the native one")
        harbour = os.path.join(self.scenes, "harbour.scn")
        os.mkdir(self.path("none"))
        os.mkdir(self.path("scene"))
        for name in os.listdir(self.scenes):
            if os.path.isfile(os.path.join(self.scenes, name)):
                shutil.copy(os.path.join(self.scenes, name), self.path("scene"))
        shutil.copy(os.path.join(self.plugins, "Motion.DLR"), self.path("scene"))  # no Say
        unbound = 'library "Say" is not loaded: 1 script line left unbound (plug-ins searched in %s)'
        for args, env, searched in [
            ([harbour], {}, None),
            ([harbour], {"STAGEWIRE_PLUGINS": self.path("none")}, self.path("none")),
            ([harbour, "--plugins", self.path("none")], {"STAGEWIRE_PLUGINS": self.plugins}, self.path("none")),
            ([harbour, "--plugins", self.plugins], {"STAGEWIRE_PLUGINS": self.path("none")}, None),
            ([self.path("scene/harbour.scn")], {}, self.path("scene")),
        ]:
            rc, out, err = tool("show", *args, env=dict(env, STAGEWIRE_PLUGINS=env.get("STAGEWIRE_PLUGINS", "")))
            if searched is None:
                self.assertEqual((rc, err), (0, ""), (args, env))
            else:
                self.assertEqual(rc, 1, (args, env))
                self.assertIn(unbound % searched, err, (args, env))

    def test_options_anywhere_after_the_command(self):
        scene = os.path.join(self.scenes, "hall.scn")
        first = tool("show", "--json", "--plugins", self.plugins, scene)
        self.assertEqual(first[0], 0, first[2])
        self.assertEqual(tool("show", scene, "--plugins", self.plugins, "--json"), first)
        self.assertEqual(json.loads(first[1])["tag"], "vorl_SCN_01.20")


class Failures(Work):
    # The smallest 1.4 scene with one object of kind 16 named "Box": the tag and its zero take 15
    # bytes, then sprite count 4, ambient 16, mobile ambient 16, background 4 and record count 4,
    # so the record starts at byte 59. Its kind, flags, "Box" and zero, position and colour take
    # 4 + 4 + 4 + 12 + 16 = 40 bytes, so its triple starts at byte 99.
    BOX = 'version 1.4\nobject 16 "Box"\n  triple 1 2 3\n'

    PARTIAL = "partial: the merge stopped, this is the world as far as it got\n"

    def expect(self, args, line):
        # A show whose merge stopped prints the world as far as it got, marked; nothing else
        # prints when it fails.
        rc, out, err = tool(*args)
        self.assertEqual((rc, err), (1, "stagewire: " + line + "\n"), args)
        stopped = args[0] == "show" and " at byte " in line  # a record named: the merge had begun
        if stopped:
            self.assertRegex(out, r"^scene [^\n]*\n" + re.escape(self.PARTIAL), args)
        else:
            self.assertEqual(out, "", args)

    def test_a_merge_that_stops_shows_the_world_as_far_as_it_got(self):
        # The Box merges; the Crate's object file is missing, so the merge stops at record 2.
        scene = self.build(self.BOX + 'object 8 "Crate"\n  file "nothere.obj"\n', "two.scn")
        rc, out, err = tool("show", scene, "--plugins", self.plugins)
        self.assertEqual(rc, 1)
        self.assertIn('record 2 "Crate"', err)
        self.assertRegex(out, r"^scene [^\n]*\n" + re.escape(self.PARTIAL))
        self.assertIn('  object "Box"\n', out)
        self.assertNotIn("Crate", out)
        rc, out, err = tool("show", scene, "--plugins", self.plugins, "--json")
        world = json.loads(out)
        self.assertEqual((rc, world["partial"], [t["name"] for t in world["things"]]), (1, True, ["Box"]))
        rc, out, err = tool("show", self.build(self.BOX, "box.scn"), "--plugins", self.plugins, "--json")
        self.assertEqual((rc, json.loads(out)["partial"]), (0, False))

    def test_each_failure_is_one_line_naming_the_file(self):
        box = self.build(self.BOX, "box.scn")
        self.assertEqual(len(read(box)), 99 + 12 + 4)
        write(self.path("cut.scn"), read(box)[:104])
        write(self.path("bad.scn"), b"vorl_SCN_09.90\0")
        os.mkdir(self.path("folder.scn"))
        os.mkdir(self.path("plugins"))
        write(self.path("plugins/Junk.DLR"), "junk\n")
        crate = self.build('version 1.4\nobject 8 "Crate"\n  file "nothere.obj"\n', "crate.scn")
        d = self.dir
        cases = [
            (["show", self.path("none.scn")], d + "/none.scn: no such file"),
            (["show", self.path("folder.scn")], d + "/folder.scn: is a folder, not a file"),
            (["dump", self.path("folder.scn")], d + "/folder.scn: is a folder, not a file"),
            (["show", self.path("bad.scn")], d + "/bad.scn: not a scene: unknown version tag"),
            (["show", self.path("cut.scn")],
             d + '/cut.scn: record 1 "Box" at byte 59, byte 99: the file ends inside an object\'s triple'),
            (["dump", self.path("cut.scn")],
             d + '/cut.scn: record 1 "Box" at byte 59, byte 99: the file ends inside an object\'s triple'),
            (["show", crate],
             d + '/crate.scn: record 1 "Crate" at byte 59: object file "nothere.obj" does not open: no such file (in ' + d + ")"),
            (["show", box, "--plugins", self.path("plugins")], d + "/plugins/Junk.DLR: the library does not load"),
            (["run", box, "--frames", "1", "--plugins", self.path("nowhere")],
             d + "/nowhere: cannot list the plug-in folder"),
            (["build", self.path("none.txt"), "-o", self.path("x.scn")], d + "/none.txt: no such file"),
            (["show", box, "--data", self.path("nowhere")], d + "/nowhere: not a folder"),
            (["run", box, "--frames", "1", "--sprites", box], box + ": not a folder"),
        ]
        for args, line in cases:
            self.expect(args, line)
        rc, out, err = tool("build", box + ".txt", "-o", self.path("no/such/folder.scn"))
        self.assertEqual((rc, out), (1, ""))
        self.assertTrue(err.startswith("stagewire: " + d + "/no/such/folder.scn: ") and err.count("\n") == 1, err)

    def test_a_cut_example_scene_names_the_record_where_reading_stopped(self):
        for name in ("quay.obj", "crane.obj", "gulls.spr", "master.act"):
            shutil.copy(os.path.join(self.scenes, name), self.dir)
        write(self.path("cut.scn"), read(os.path.join(self.scenes, "harbour.scn"))[:300])
        rc, out, err = tool("show", self.path("cut.scn"), "--plugins", self.plugins)
        self.assertEqual(rc, 1)
        self.assertIn("\n" + Failures.PARTIAL, out)
        self.assertRegex(err, r'^stagewire: .*/cut\.scn: record \d+ "[^"]+" at byte \d+, byte \d+: the file ends inside [^\n]+\n$')

    def test_a_library_that_is_not_loaded_is_named_once_with_its_lines(self):
        os.mkdir(self.path("none"))
        rc, out, err = tool("show", os.path.join(self.scenes, "harbour.scn"), "--plugins", self.path("none"))
        self.assertEqual(rc, 1)
        self.assertEqual(err, 'stagewire: %s/harbour.scn: library "Say" is not loaded: 1 script line left unbound '
                              "(plug-ins searched in %s)\n" % (self.scenes, self.path("none")))
        self.assertIn("unbound Say.Say", out)

    def test_unbound_lines_are_counted_per_library_and_marked(self):
        # Lines without stored values keep the block in step, so the merge completes. A library
        # name matches in any letter case, a function name only exactly.
        scene = self.build('version 1.4\nobject 16 "Box"\n  line Nope Go\n  line nope Stop\n  line Motion Jump\n'
                           '  line Motion spin\n  line Motion Spi\n  line MOTION Spin pt3d 0 1 0 i32 1\n')
        rc, out, err = tool("show", scene, "--plugins", self.plugins, "--json")
        self.assertEqual(rc, 1)
        self.assertEqual(err.splitlines(), [
            'stagewire: %s: library "Nope" is not loaded: 2 script lines left unbound (plug-ins searched in %s)'
            % (scene, self.plugins)] + [
            'stagewire: %s: library "Motion" has no function "%s": 1 script line left unbound' % (scene, f)
            for f in ("Jump", "spin", "Spi")])
        lines = json.loads(out)["things"][0]["lines"]
        self.assertEqual([(l["library"], l["function"], l["bound"]) for l in lines],
                         [("MOTION", "Spin", True), ("Nope", "Go", False), ("nope", "Stop", False),
                          ("Motion", "Jump", False), ("Motion", "spin", False), ("Motion", "Spi", False)])


class Json(Work):
    def show(self, scene):
        rc, out, err = tool("show", scene, "--plugins", self.plugins, "--json")
        self.assertEqual((rc, err), (0, ""))
        return json.loads(out)

    def test_keys_are_snake_case_and_lines_name_library_and_function_apart(self):
        doc = self.show(os.path.join(self.scenes, "harbour.scn"))

        def keys(value):
            if isinstance(value, dict):
                for k, v in value.items():
                    yield k
                    if k != "values":  # parameter names are the plug-in's own
                        yield from keys(v)
            elif isinstance(value, list):
                for v in value:
                    yield from keys(v)
        bad = [k for k in keys(doc) if not re.fullmatch(r"[a-z][a-z0-9_]*", k)]
        self.assertEqual(bad, [])
        things = {t["name"]: t for t in doc["things"]}
        self.assertEqual(things["Crane"]["lines"],
                         [{"library": "Motion", "function": "Spin", "bound": True,
                           "values": {"Step": [0, 15, 0], "Every": 2}}])
        self.assertEqual(doc["mobile_ambient"], [0.35, 0.35, 0.4, 1])
        self.assertEqual(things["Lighthouse lamp"]["light_colour"], [1, 0.9, 0.6, 1])
        self.assertEqual(things["Harbour view"]["values"], [60, -2])  # 60.9 and -2.9 cut toward zero
        self.assertTrue(doc["precalculated_lights"])

    def test_text_bytes_are_read_as_windows_1252(self):
        # In Windows-1252, é is 0xE9, à 0xE0, ï 0xEF and € 0x80; 0x81 is unassigned and stays the
        # control character U+0081.
        scene = self.build('version 1.4\nobject 16 "déjà € \\x81"\n  line Say Say text "naïve"\n')
        self.assertIn(b"d\xe9j\xe0 \x80 \x81\0", read(scene))
        self.assertIn(b"na\xefve\0", read(scene))
        thing = self.show(scene)["things"][0]
        self.assertEqual(thing["name"], "déjà € \u0081")
        self.assertEqual(thing["lines"][0]["values"], {"Text": "naïve"})
        # The text output escapes what a terminal would take as a control character.
        rc, out, err = tool("show", scene, "--plugins", self.plugins)
        self.assertIn('object "déjà € \\x81"', out)
        rc, out, err = tool("dump", scene, "--plugins", self.plugins)
        self.assertIn('object 16 "déjà € \\x81"', out)
        self.assertTrue(out.startswith("version 1.4\n"), out)  # the usual spelling of the tag

    def test_run_json_is_one_object_per_frame(self):
        rc, out, err = tool("run", os.path.join(self.scenes, "harbour.scn"), "--plugins", self.plugins,
                            "--frames", "6", "--json")
        self.assertEqual(rc, 0, err)
        events = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([e["event"] for e in events], ["frame"] * 6 + ["end"])
        self.assertEqual([e["frame"] for e in events[:6]], [1, 2, 3, 4, 5, 6])
        # Spin turns the crane by Step (0 15 0) on every second call, the first included:
        # frames 1, 3 and 5, from 0 90 0 to 0 135 0.
        crane = [(e["frame"], c["from"], c["to"]) for e in events[:6] for c in e["changes"] if c["name"] == "Crane"]
        self.assertEqual(crane, [(1, [0, 90, 0], [0, 105, 0]), (3, [0, 105, 0], [0, 120, 0]),
                                 (5, [0, 120, 0], [0, 135, 0])])
        # What the Say plug-in prints stays out of the JSON.
        self.assertIn("Quay: the quay is lit", err)

    def test_run_json_reports_changed_line_values(self):
        if not ARGS.nudge:
            self.skipTest("needs the Nudge fixture")
        os.mkdir(self.path("plugins"))
        shutil.copyfile(ARGS.nudge[0], self.path("plugins/Nudge.DLR"))
        scene = self.build('version 1.4\nobject 16 "Probe"\n  triple 5 0 0\n  line Nudge Nudge i32 10\n')
        rc, out, err = tool("run", scene, "--plugins", self.path("plugins"), "--frames", "2", "--json")
        self.assertEqual((rc, err), (0, ""))
        # Each run adds 1 to the triple's x and to the line's Count.
        self.assertEqual([json.loads(line) for line in out.splitlines()], [
            {"event": "frame", "frame": 1, "changes": [
                {"type": "object", "name": "Probe", "field": "triple", "from": [5, 0, 0], "to": [6, 0, 0]},
                {"type": "object", "name": "Probe", "line": 1, "parameter": "Count", "from": 10, "to": 11}]},
            {"event": "frame", "frame": 2, "changes": [
                {"type": "object", "name": "Probe", "field": "triple", "from": [6, 0, 0], "to": [7, 0, 0]},
                {"type": "object", "name": "Probe", "line": 1, "parameter": "Count", "from": 11, "to": 12}]},
            {"event": "end", "frames": 2}])

    def test_run_state_is_canonical_and_hash_is_its_fnv1a(self):
        if not ARGS.nudge:
            self.skipTest("needs the Nudge fixture")
        os.mkdir(self.path("plugins"))
        shutil.copyfile(ARGS.nudge[0], self.path("plugins/Nudge.DLR"))
        scene = self.build('version 1.4\nobject 16 "Probe"\n  triple 5 0 0\n  line Nudge Nudge i32 10\n')
        rc, out, err = tool("run", scene, "--plugins", self.path("plugins"), "--frames", "2", "--json", "--state")
        self.assertEqual((rc, err), (0, ""))
        lines = out.splitlines()
        raw = lines[1][lines[1].index('"state": ') + len('"state": '):-1]
        state = json.loads(raw)
        # Whole numbers only here, so the text is exactly the sorted, space-free form.
        self.assertEqual(raw, json.dumps(state, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
        probe = state["things"][0]
        self.assertEqual((state["frame"], probe["name"], probe["triple"]), (2, "Probe", [7, 0, 0]))
        self.assertEqual(probe["lines"], [{"bound": True, "function": "Nudge", "instruction": False, "library": "Nudge",
                                           "state": 1, "values": [{"name": "Count", "value": 12}]}])
        h = 0xcbf29ce484222325
        for b in raw.encode("utf-8"):
            h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        rc, out, err = tool("run", scene, "--plugins", self.path("plugins"), "--frames", "2", "--hash")
        self.assertEqual((rc, out, err), (0, "%016x\n" % h, ""))
        rc, out, err = tool("run", scene, "--plugins", self.path("plugins"), "--frames", "3", "--hash")
        self.assertNotEqual(out, "%016x\n" % h)
        for bad in (["--hash", "--watch"], ["--hash", "--json"], ["--state"]):
            rc, out, err = tool("run", scene, "--frames", "2", *bad)
            self.assertEqual(rc, 2, bad)

    def test_render_draws_the_map_by_its_rules(self):
        if "render" not in tool("--help")[1]:
            self.skipTest("this build has no render command")
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fluxpaint"))
        import pixels
        scene = self.build('version 1.4\nbackground 0 0 255 255\nobject 16 "Box"\n  colour 1 0 0 1\n')
        png = self.path("map.png")
        rc, out, err = tool("render", scene, "--frames", "3", "-o", png)
        self.assertEqual((rc, out, err), (0, "", ""))
        width, height, rows = pixels.read_png_rgba(png)
        self.assertEqual((width, height), (512, 512))
        px = lambda x, y: tuple(rows[y][x * 4:x * 4 + 4])
        # One thing at 0 0 0: the square about it is 4 units (two units' margin), so left = top = -2
        # and a pixel is 1/128 unit. The box without parts is 1 unit wide: x from -0.5 to 0.5, the
        # pixel centres -2 + (px + 0.5) / 128 within it are columns 192 to 319.
        red, blue = (255, 0, 0, 255), (0, 0, 255, 255)
        self.assertEqual([px(191, 250), px(192, 250), px(319, 250), px(320, 250)], [blue, red, red, blue])
        # The grid step is 0.2 (a tenth of 4 is 0.4, whose power of ten 0.1 gives 40 lines, more
        # than 20: twice 0.1). The line at x = -0.6 is 1 pixel wide about 179.2, so column 179;
        # its grey (0.55 0.65 0.75) at 18% over the blue: 140.25 * 0.18 = 25.2, 165.75 * 0.18 =
        # 29.8, 255 - 63.75 * 0.18 = 243.5, rounded.
        self.assertEqual(px(179, 250), (25, 30, 244, 255))
        self.assertEqual(px(178, 250), blue)
        # The map is no input of its own, and a failed render leaves nothing behind.
        self.assertEqual(tool("render", scene, "-o", scene)[0], 2)
        self.assertNotEqual(tool("render", self.path("none.scn"), "-o", self.path("none.png"))[0], 0)
        self.assertFalse(os.path.exists(self.path("none.png")))

    def test_run_text_reports_the_scripts_changes(self):
        rc, out, err = tool("run", os.path.join(self.scenes, "harbour.scn"), "--plugins", self.plugins, "--frames", "6")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn('object "Crane" triple: 0 90 0 -> 0 135 0\n', out)
        self.assertRegex(out, r"^running 6 frames\nQuay: the quay is lit\n")
        self.assertTrue(out.endswith("Ferry route: done\nplug-ins freed\n"), out)

    def test_show_text_lists_each_thing_with_its_lines(self):
        rc, out, err = tool("show", os.path.join(self.scenes, "harbour.scn"), "--plugins", self.plugins)
        self.assertEqual((rc, err), (0, ""))
        # harbour.txt's crane: flags 0x3 shown in hexadecimal, crane.obj's two parts of 3 and 1
        # elements, and its Spin line with Step (0 15 0) and Every 2.
        self.assertIn('  object "Crane"\n'
                      "    kind 4097  file crane.obj  position 6 0 -2  triple 0 90 0  flags 0x3  colour 0.8 0.6 0.1 1\n"
                      "    parts 2 4\n"
                      "    line 1 Motion.Spin  Step=(0 15 0) Every=2\n", out)
        self.assertIn('    line 2 Say.Say  Text="evening, sailor"\n', out)  # the master's second line


class Text(Work):
    def test_round_trip_for_example_scenes_and_the_corpus(self):
        # The files the scenes name, as the scene fuzz target makes them.
        objects = i32(3, 4, 2, 2)
        for name in ("quay.obj", "crane.obj", "box.obj"):
            write(self.path(name), objects)
        for name in ("gulls.spr", "banner.spr", "master.act", "butler.act", "crew.act"):
            write(self.path(name), b"")
        files = [os.path.join(ARGS.corpus, n) for n in sorted(os.listdir(ARGS.corpus))
                 if os.path.isfile(os.path.join(ARGS.corpus, n))]
        files += [os.path.join(self.scenes, n) for n in ("harbour.scn", "hall.scn")]
        through = set()
        for f in files:
            scene = self.path("scene.scn")
            shutil.copy(f, scene)
            shown = tool("show", scene, "--plugins", self.plugins)[0]
            rc, text, err = tool("dump", scene, "--plugins", self.plugins)
            if shown == 0:
                self.assertEqual(rc, 0, (f, err))
            if rc != 0:
                continue
            write(self.path("scene.txt"), text)
            self.assertEqual(tool("build", self.path("scene.txt"), "-o", self.path("back.scn"))[0], 0, f)
            self.assertEqual(read(self.path("back.scn")), read(f), f)
            through.add(os.path.basename(f))
        seeds = {n[:-4] + ".scn" for n in os.listdir(ARGS.seeds) if n.endswith(".txt")}
        self.assertLessEqual(seeds | {"harbour.scn", "hall.scn"}, through)

    def test_seeds_are_their_texts_built(self):
        for n in sorted(os.listdir(ARGS.seeds)):
            if n.endswith(".txt"):
                rc, out, err = tool("build", os.path.join(ARGS.seeds, n), "-o", self.path("seed.scn"))
                self.assertEqual(rc, 0, err)
                self.assertEqual(read(self.path("seed.scn")), read(os.path.join(ARGS.corpus, n[:-4] + ".scn")), n)

    def test_line_ends_and_comments_do_not_change_the_scene(self):
        # The example texts, with Windows line ends and comments glued to words, build the same.
        here = os.path.dirname(os.path.abspath(__file__))
        for name in ("harbour", "hall"):
            text = read(os.path.join(here, "..", "..", "examples", "scenes", name + ".txt"))
            text = re.sub(rb"(\S) +#", rb"\1#", text).replace(b"\n", b"\r\n")
            write(self.path("crlf.txt"), text)
            rc, out, err = tool("build", self.path("crlf.txt"), "-o", self.path("crlf.scn"))
            self.assertEqual((rc, err), (0, ""), name)
            self.assertEqual(read(self.path("crlf.scn")), read(os.path.join(self.scenes, name + ".scn")), name)

    def test_build_writes_the_documented_layout(self):
        # Worked out from the layout, not from the tool: version 1.2 has flags and colour in the
        # header, no mobile ambient or background, a light body of direction (4 floats), level,
        # parameter and two cone angles, and code-7 values stored as one byte.
        scene = self.build('version 1.2\nsprites s s.spr\nambient 1 2 3 4\nlight 257 "L"\n  flags 0X10\n'
                           '  at +5 6 7\n  colour 0.5 0.25 0 1\n  direction 0 -1 0\n  level 0.75\n  param 2\n'
                           '  cone 20 45\n  line Blink Blink colorf 1 0 0 1 colorb 1 2 3 4 pt2d 2 1 byte 1\n')
        want = (field(b"vorl_SCN_01.20") + i32(1) + field(b"s") + field(b"s.spr") + f32(1, 2, 3, 4) + i32(1) +
                i32(257, 0x10) + field(b"L") + f32(5, 6, 7) + f32(0.5, 0.25, 0, 1) + f32(0, -1, 0, 0) +
                f32(0.75, 2, 20, 45) + i32(1) + field(b"Blink") + field(b"Blink") + f32(1, 0, 0, 1) +
                bytes([1, 2, 3, 4]) + i32(2, 1) + bytes([1]))
        self.assertEqual(read(scene), want)
        # Version 1.0: no flags or colour in the header; a light's colour follows its cone angles.
        # A path before 1.3 is its header alone, with no script block.
        # Bytes after the records come last, from any number of trailing words.
        scene = self.build('version 1.0\nambient 0 0 0 0\nlight 256 "L"\n  colour 1 2 3 4\npath "P"\n'
                           'trailing 00ff 7f\ntrailing 80\n')
        want = (field(b"vorl_SCN_01.00") + i32(0) + f32(0, 0, 0, 0) + i32(2) + i32(256) + field(b"L") +
                f32(0, 0, 0) + f32(0, 0, 0, 0) + f32(0, 0, 0, 0) + f32(1, 2, 3, 4) + i32(0) +
                i32(2048) + field(b"P") + f32(0, 0, 0) + bytes([0, 0xFF, 0x7F, 0x80]))
        self.assertEqual(read(scene), want)

    def test_bytes_after_the_records_round_trip_in_rows(self):
        tail = bytes(range(1, 41))
        scene = self.build("version 1.4\ntrailing %s\n" % tail.hex())
        rc, text, err = tool("dump", scene)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(text.count("trailing "), 2, text)  # 32 bytes a row
        write(self.path("back.txt"), text)
        self.assertEqual(tool("build", self.path("back.txt"), "-o", self.path("back.scn"))[0], 0)
        self.assertEqual(read(self.path("back.scn")), read(scene))
        self.assertTrue(read(scene).endswith(i32(0) + tail))  # after a record count of 0

    def test_path_data_is_read_only_when_it_fits(self):
        # A path's node data is read when its count of nodes fits in the rest of the file. Ten
        # nodes take 4 + 120 bytes and the empty block after them 4: 128 bytes are left after the
        # triple, and (128 - 4) / 12 = 10 nodes fit, so the scene merges completely.
        nodes = " ".join("%d 0 0" % i for i in range(10))
        scene = self.build('version 1.3\npath "P"\n  nodes %s\n' % nodes)
        rc, out, err = tool("show", scene, "--plugins", self.plugins, "--json")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(json.loads(out)["things"][0]["nodes"], [v for i in range(10) for v in (i, 0, 0)])
        rc, text, err = tool("dump", scene, "--plugins", self.plugins)
        write(self.path("back.txt"), text)
        self.assertEqual(tool("build", self.path("back.txt"), "-o", self.path("back.scn"))[0], 0)
        self.assertEqual(read(self.path("back.scn")), read(scene))
        # Without the block's four bytes the file ends in it: the tag takes 15 bytes, the sprite
        # count 4, the ambient colour 16 and the record count 4, so the record starts at byte 39;
        # kind, flags, "P", position and colour take 38, the triple 12 and the node count 4 of a
        # path without nodes, so the block would start at byte 93.
        scene = self.build('version 1.3\npath "P"\n  nodes\n', "cut.scn")
        write(scene, read(scene)[:-4])
        for command in ("show", "dump"):
            rc, out, err = tool(command, scene, "--plugins", self.plugins)
            self.assertEqual((rc, err), (1, 'stagewire: %s: record 1 "P" at byte 39, byte 93: the file ends '
                                            "inside the script block's line count\n" % scene))
            self.assertEqual(Failures.PARTIAL in out, command == "show", (command, out))

    def test_errors_in_the_text_name_line_and_column(self):
        for text, where in [
            ("version 1.5\n", "1:9: the version is 1.0, 1.1, 1.2, 1.3 or 1.4"),
            ("object 16 x\n", "1:1: a scene text starts with its version (version 1.4, say)"),
            ('version 1.4\nobject 9 "x"\n', "2:8: the kind of object is 8, 16 or 4097, not 9"),
            ('version 1.0\nobject 16 "x"\n  flags 1\n', "3:3: flags: flags are stored from version 1.1 on"),
            ('version 1.4\nobject 16 "x"\n  at 1 2 zz\n', '3:10: "zz" is not a number'),
            ('version 1.4\nobject 16 "x"\n  at 1 2 +\n', '3:10: "+" is not a number'),
            ('version 1.4\nobject 16 "x"\n  at 1 2 1e39\n', '3:10: "1e39" is not a number'),
            ('version 1.4\nobject 16 "x"\n  at 1 2 nan:0x3F800000\n', '3:10: "nan:0x3F800000" is not a number'),
            ('version 1.4\nsprites "a" "b\n', "2:13: the quoted text is not closed on its line"),
            ('version 1.1\nobject 16 "x"\n  line M F byte 1\n', "3:12: byte values are stored from version 1.2 on"),
            ('version 1.4\nobject 16 "x\u4e00"\n', "2:13: U+4E00 has no Windows-1252 byte"),
            ('version 1.4\nobject 16 "x"\n  triple 1 2 2147483648\n', "3:14: 2147483648 is not between"),
            ('version 1.4\nobject 16 "x"\n  colour 1 2 3 4\n  colour 1 2 3 4\n', "4:3: colour is given twice"),
            ('version 1.4\nlight 256 "x"\n  triple 1 2 3\n', "3:3: triple: this kind stores no triple"),
            ('version 1.2\npath "x"\n  line Say Say text "a"\n', "3:3: line: a path before version 1.3"),
            ('version 1.4\nobject 16 "' + "n" * 128 + '"\n', "2:11: the record's name holds 128 characters"),
            ('version 1.4\nambient 1 2 3\n', "2:13: the text ends where a colour component should follow"),
            ('# nothing\n', "1:1: the text ends where the version should follow"),
            ('version 1.4\nobject 16 "x"\n  line A B\n  line_count -1\n', "4:3: line_count: line_count is only for"),
            ('version 1.4\nobject 16 "x"\n  line_count 2\n', "3:14: line_count is only for a count of 0 or less"),
            ('version 1.4\nrecord_count -1\nskip 3 "x"\n', "3:1: record_count is only for a scene without records"),
            ('version 1.4\nobject 16 "x"\ntrailing 0g\n', "3:10: trailing takes hexadecimal bytes"),
            ('version 1.4\nobject 16 "x"\n  line A B "i32" 5\n', "3:12: a field name is expected here"),
            # A 32-character name is read whole by a merge and binds nothing: values after it
            # would be read as the next line's names.
            ('version 1.4\nobject 16 "x"\n  line ' + "L" * 32 + ' F i32 5\n', "3:8: a name of 32 characters binds nothing"),
            ('version 1.4\nobject 16 "x"\n  line L ' + "F" * 32 + ' text "a"\n', "3:10: a name of 32 characters binds nothing"),
        ]:
            write(self.path("bad.txt"), text)
            rc, out, err = tool("build", self.path("bad.txt"), "-o", self.path("bad.scn"))
            self.assertEqual((rc, out), (1, ""), text)
            self.assertTrue(err.startswith("stagewire: %s:%s" % (self.path("bad.txt"), where)), (text, err))
            self.assertFalse(os.path.exists(self.path("bad.scn")))

    def test_text_characters_map_to_windows_1252_bytes(self):
        # Column 12 is the character after 'object 16 "'. Overlong forms, surrogates and cut
        # sequences are not UTF-8; U+0080 is no Windows-1252 character (0x80 is the euro), while
        # U+0081, which the code page leaves unassigned, stands for the byte 0x81.
        for raw, result in [(b"\xff", "2:12: the text is not UTF-8"), (b"\xc0\xaf", "2:12: the text is not UTF-8"),
                            (b"\xed\xa0\x80", "2:12: the text is not UTF-8"), (b"\xe2\x82", "2:12: the text is not UTF-8"),
                            (b"\xf4\x90\x80\x80", "2:12: the text is not UTF-8"),
                            (b"\xf0\x9f\x98\x80", "2:12: U+1F600 has no Windows-1252 byte"),
                            (b"\xc2\x80", "2:12: U+0080 has no Windows-1252 byte"),
                            (b"\x7f", "2:12: U+007F is a control character"),
                            (b"\x01", "2:12: U+0001 is a control character"),
                            (b"\\q", "2:12: an escape is"), (b"\\x00", "2:12: an escape is"),
                            (b"\\x4", "2:12: an escape is"),
                            (b"a\tb\\xAb\\x9f\\\\\\\"", b"a\tb\xab\x9f\\\""),
                            (b"\xc2\x81\xe2\x80\x98\xe2\x80\x99\xc5\x93\xc3\xbf", b"\x81\x91\x92\x9c\xff")]:
            write(self.path("t.txt"), b'version 1.4\nobject 16 "' + raw + b'"\n')
            rc, out, err = tool("build", self.path("t.txt"), "-o", self.path("t.scn"))
            if isinstance(result, bytes):
                self.assertEqual((rc, err), (0, ""), raw)
                self.assertIn(b"\x10\0\0\0\0\0\0\0" + result + b"\0", read(self.path("t.scn")))
            else:
                self.assertEqual(rc, 1, raw)
                self.assertTrue(err.startswith("stagewire: %s:%s" % (self.path("t.txt"), result)), (raw, err))


class Files(Work):
    """Outputs never destroy an input, are written whole or not at all, and nothing the tool did not
    make is ever removed; a FIFO, a device or a folder where a file is expected never blocks it."""
    BOX = Failures.BOX

    def listing(self):
        return sorted(os.listdir(self.dir))

    def test_an_output_that_is_an_input_is_refused_by_file_identity(self):
        box = self.build(self.BOX, "box.scn")
        text, scene = read(box + ".txt"), read(box)
        os.link(box + ".txt", self.path("hard.txt"))
        os.symlink(box, self.path("soft.scn"))
        os.mkdir(self.path("plugins"))
        shutil.copyfile(os.path.join(self.plugins, "Say.DLR"), self.path("plugins/Say.DLR"))
        before = self.listing()
        for args, line in [
            (["build", box + ".txt", "-o", box + ".txt"], "-o %s.txt is the scene text being read" % box),
            # The same file under another name, and through a symbolic link.
            (["build", box + ".txt", "-o", self.path("hard.txt")], "-o %s is the scene text being read" % self.path("hard.txt")),
            (["dump", box, "-o", box], "-o %s is the scene being read" % box),
            (["dump", self.path("soft.scn"), "-o", box], "-o %s is the scene being read" % box),
            (["dump", box, "--plugins", self.path("plugins"), "-o", self.path("plugins/Say.DLR")],
             "-o %s is a plug-in being loaded" % self.path("plugins/Say.DLR")),
        ]:
            self.assertEqual(tool(*args), (2, "", "stagewire: " + line + "\n"), args)
        self.assertEqual((read(box + ".txt"), read(box), self.listing()), (text, scene, before))

    @unittest.skipIf(os.name != "posix", "needs symbolic links")
    def test_an_output_through_a_symbolic_link_replaces_the_file_it_leads_to(self):
        if ARGS.runner:
            self.skipTest("a POSIX symbolic link is no link to the tool under Wine")
        box = self.build(self.BOX, "box.scn")
        write(self.path("real.scn"), b"old")
        os.symlink("real.scn", self.path("link.scn"))
        self.assertEqual(tool("build", box + ".txt", "-o", self.path("link.scn")), (0, "", ""))
        self.assertEqual((os.readlink(self.path("link.scn")), read(self.path("real.scn"))), ("real.scn", read(box)))

    def test_standard_input_and_output(self):
        box = self.build(self.BOX, "box.scn")
        rc, out, err = raw_tool("build", "-", "-o", "-", stdin=read(box + ".txt"))
        self.assertEqual((rc, out, err), (0, read(box), ""))
        rc, out, err = raw_tool("dump", "-", "-o", "-", stdin=read(box))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(raw_tool("build", "-", "-o", "-", stdin=out)[1], read(box))

    @unittest.skipIf(os.name != "posix", "needs file size limits")
    def test_a_failed_write_leaves_the_old_file_whole_and_nothing_beside_it(self):
        if ARGS.runner:
            self.skipTest("the limit is set for the tool's own process")
        box = self.build(self.BOX, "box.scn")  # 115 bytes
        write(self.path("old.scn"), b"precious")
        before = self.listing()
        rc, out, err = tool("build", box + ".txt", "-o", self.path("old.scn"), file_limit=64)
        self.assertEqual((rc, out), (1, ""))
        self.assertTrue(err.startswith("stagewire: %s: cannot be written" % self.path("old.scn")), err)
        self.assertEqual((read(self.path("old.scn")), self.listing()), (b"precious", before))

    @unittest.skipIf(os.name != "posix", "needs FIFOs and devices")
    def test_a_fifo_a_device_or_a_folder_is_never_removed_or_waited_on(self):
        if ARGS.runner:
            self.skipTest("FIFOs and devices are POSIX files")
        box = self.build(self.BOX, "box.scn")
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("folder"))
        # A device that fails every write: our own node where we may make one, else the system's,
        # which a user cannot remove anyway.
        full = "/dev/full"
        if os.geteuid() == 0:
            full = self.path("full")
            os.mknod(full, 0o600 | stat.S_IFCHR, os.makedev(1, 7))
        for target, why in [(self.path("fifo"), "a FIFO or socket that nobody reads"),
                            (self.path("folder"), "is a folder"), (full, "cannot be written completely")]:
            for command in (["build", box + ".txt"], ["dump", box]):
                rc, out, err = tool(*command, "-o", target, timeout=20)
                self.assertEqual((rc, out), (1, ""), (command, target, err))
                self.assertTrue(err.startswith("stagewire: %s: %s" % (target, why)), err)
                self.assertTrue(os.path.lexists(target), target)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))
        self.assertTrue(stat.S_ISCHR(os.lstat(full).st_mode))
        # /dev/null takes every byte: a device is written in place.
        self.assertEqual(tool("build", box + ".txt", "-o", "/dev/null"), (0, "", ""))

        # The same kinds as the file a record names: refused as the library refuses them, at once.
        os.symlink("/dev/zero", self.path("zero.obj"))
        os.mkfifo(self.path("fifo.obj"))
        os.mkdir(self.path("folder.obj"))
        for name, why in [("fifo.obj", "not a regular file"), ("zero.obj", "not a regular file"),
                          ("folder.obj", "is a folder, not a file")]:
            scene = self.build('version 1.4\nobject 8 "Crate"\n  file "%s"\n' % name, "crate.scn")
            for command in (["show", scene], ["run", scene, "--frames", "1"]):
                rc, out, err = tool(*command, timeout=20)
                self.assertEqual(rc, 1, (command, err))
                self.assertEqual(err, 'stagewire: %s: record 1 "Crate" at byte 59: object file "%s" does not open: '
                                      "%s (in %s)\n" % (scene, name, why, self.dir), command)

    def test_dump_of_a_scene_read_out_of_step_fails_but_writes_the_text(self):
        # Without its Say plug-in, harbour.scn has one unbound line; the text still builds back
        # into the same bytes, but what follows that line may be split wrongly.
        scene = os.path.join(self.scenes, "harbour.scn")
        os.mkdir(self.path("none"))
        rc, out, err = tool("dump", scene, "--plugins", self.path("none"), "-o", self.path("h.txt"))
        self.assertEqual((rc, out), (1, ""))
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertIn('library "Say" is not loaded', lines[0])
        self.assertRegex(lines[1], r'^stagewire: %s: everything after the first unbound line \(in record \d+ "[^"]+" '
                                   r"at byte \d+\) may be read out of step$" % re.escape(scene))
        self.assertEqual(tool("build", self.path("h.txt"), "-o", self.path("h.scn"))[0], 0)
        self.assertEqual(read(self.path("h.scn")), read(scene))


@unittest.skipIf(os.name != "posix", "needs POSIX signals")
class Watch(Work):
    def test_a_rebuilt_plugin_replaces_the_running_one(self):
        if ARGS.runner or not ARGS.nudge:
            self.skipTest("the watch test runs the tool natively with the Nudge fixtures")
        os.mkdir(self.path("plugins"))
        shutil.copyfile(ARGS.nudge[0], self.path("plugins/Nudge.DLR"))
        scene = self.build('version 1.4\nobject 16 "Probe"\n  line Nudge Nudge i32 10\n', "watch.scn")
        # The tool's copies of the plug-ins go under TMPDIR, which must be empty again at the end.
        os.mkdir(self.path("tmp"))
        p = subprocess.Popen([ARGS.tool, "run", scene, "--plugins", self.path("plugins"), "--watch", "--json",
                              "--fps", "50"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, TMPDIR=self.path("tmp")))
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in p.stdout] + [lines.put(None)], daemon=True).start()
        deadline = time.monotonic() + 60

        def until(wanted):
            while time.monotonic() < deadline:
                try:
                    line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
                except queue.Empty:
                    break
                self.assertIsNotNone(line, "the run ended early")
                event = json.loads(line)
                if wanted(event):
                    return event
            self.fail("timed out waiting")

        def step(event):
            for c in event.get("changes", []):
                if c["name"] == "Probe" and c["field"] == "triple":
                    return c["to"][0] - c["from"][0]
            return None
        try:
            until(lambda e: step(e) == 1)
            # A rebuild lands as a new file under the old name, as a linker or a copy does.
            shutil.copyfile(ARGS.nudge[1], self.path("plugins/Nudge.tmp"))
            later = time.time() + 5
            os.utime(self.path("plugins/Nudge.tmp"), (later, later))
            os.replace(self.path("plugins/Nudge.tmp"), self.path("plugins/Nudge.DLR"))
            reload = until(lambda e: e["event"] == "reload")
            self.assertEqual((reload["changed"], reload["merged"], reload["things"]), ("Nudge.DLR changed", True, 1))
            until(lambda e: step(e) == 2)
            # A build that writes the library in place in two steps, 0.3 s apart: the half-written
            # file is never loaded (the loader would fault on it), and the whole one is.
            whole = read(ARGS.nudge[0])
            with open(self.path("plugins/Nudge.DLR"), "wb") as f:
                f.write(whole[:len(whole) // 2])
                f.flush()
                time.sleep(0.3)
                f.write(whole[len(whole) // 2:])
            reload = until(lambda e: e["event"] == "reload")
            self.assertEqual((reload["changed"], reload["merged"]), ("Nudge.DLR changed", True))
            until(lambda e: step(e) == 1)
            p.send_signal(signal.SIGINT)
            self.assertEqual(p.wait(timeout=10), 0)
            self.assertEqual(until(lambda e: e["event"] == "end")["event"], "end")
            self.assertEqual(os.listdir(self.path("tmp")), [])
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()


    def watch_lines(self, args, stream):
        # Runs `run ... --watch` and hands back a function giving the next line of `stream` (or
        # None at its end), failing after 30 s, and the process.
        p = subprocess.Popen([ARGS.tool, "run"] + args + ["--watch", "--fps", "50"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(lambda: (p.poll() is None and p.kill(), p.wait(), p.stdout.close(), p.stderr.close()))
        lines = queue.Queue()
        source = p.stdout if stream == "out" else p.stderr
        threading.Thread(target=lambda: [lines.put(l.decode()) for l in source] + [lines.put(None)], daemon=True).start()
        deadline = time.monotonic() + 30

        def next_line():
            try:
                return lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                self.fail("no line within 30 s")
        return next_line, p

    def test_watching_prints_a_line_per_frame_and_plugin_output_as_it_comes(self):
        if ARGS.runner or not ARGS.nudge:
            self.skipTest("the watch test runs the tool natively with the Nudge fixtures")
        os.mkdir(self.path("plugins"))
        shutil.copyfile(ARGS.nudge[0], self.path("plugins/Nudge.DLR"))
        scene = self.build('version 1.4\nobject 16 "Probe"\n  line Nudge Nudge i32 10\n', "watch.scn")
        next_line, p = self.watch_lines([scene, "--plugins", self.path("plugins")], "out")
        self.assertTrue(next_line().startswith("watching "))
        # Nudge (step 1) adds 1 to the triple's x and to its Count each frame: frame N takes x
        # from N - 1 to N and Count from 10 + N - 1 to 10 + N.
        for n in (1, 2, 3):
            self.assertEqual(next_line(), 'frame %d: object "Probe" triple: %d 0 0 -> %d 0 0; '
                                          'object "Probe" line 1 Count: %d -> %d\n' % (n, n - 1, n, 9 + n, 10 + n))
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=10), 0)
        # Say prints when its line first runs; into a pipe that reaches the reader at once, not
        # when the run ends (in JSON mode plug-in output goes to stderr).
        next_line, p = self.watch_lines([os.path.join(self.scenes, "harbour.scn"), "--plugins", self.plugins,
                                         "--json"], "err")
        while True:
            line = next_line()
            self.assertIsNotNone(line, "the run ended")
            if "the quay is lit" in line:
                break
        self.assertIsNone(p.poll(), "the line came only when the run ended")
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=10), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--scenes", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--seeds", required=True)
    parser.add_argument("--nudge", nargs=2)
    parser.add_argument("--runner", nargs="+", default=[])
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
