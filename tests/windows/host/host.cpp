// A host of both libraries through their public headers only, built the same way for Linux, for
// mingw-w64 and in the Microsoft ABI; what it prints must not depend on which.
//   abi_host textures FRAMES FORMAT DESCRIPTION  (run in the folder of the descriptions and pictures)
//   abi_host scenes SCENE...                 (run in the folder of the scenes, their files and plug-ins)
// A scene loaded after another finds what the first left in the world that LoadScene does not
// reset; `stagewire show` loads one scene into a new world, so compare one scene a run.
// Floats are printed as their bits, so no C library's number formatting enters the comparison.
// Checks whose answer follows from the rules print "ok" or "FAILED"; the exit status is 1 when
// any failed.
#include <fluxpaint/animated_texture.h>
#include <fluxpaint/pal_texture.h>
#include <fluxpaint/water_texture.h>
#include <platform/engine.h>
#include <stagewire/file_types.h>
#include <stagewire/plugins.h>
#include <stagewire/scenes.h>
#include <stagewire/script_files.h>
#include <stagewire/script_lines.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// other_spelling.cpp: the same exports through declarations with the other class key.
unsigned char DimensionAsClass(const char* fileName, int32_t size[2], long* depth);
unsigned long AddInstructionAsClass(void* object, uint32_t words[2]);

static int Failures = 0;

static void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) Failures++;
}

static uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// ---- textures ----

// The 64-bit FNV-1a hash of a frame's pixels, low byte first, as `fluxpaint render --hash` prints it.
static uint64_t FrameHash(const unsigned short* pixels, long count) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (long i = 0; i < count; i++) {
    h = (h ^ (pixels[i] & 0xFF)) * 0x100000001b3ull;
    h = (h ^ (pixels[i] >> 8)) * 0x100000001b3ull;
  }
  return h;
}

// Built out of line, optimised: in the Microsoft ABI this becomes a jump into the DLL's
// constructor, whose result (EAX) is what the host gets back.
__attribute__((noinline)) static AnimatedTexture* Make(void* storage) { return ::new (storage) AnimatedTexture; }

// Draw called with the stack pointer `misalign` bytes off a 16-byte boundary at the call (on
// 32-bit x86, where a host's compiler may keep only 4-byte alignment); an ordinary call elsewhere.
static void DrawWithStack(AnimatedTexture* texture, unsigned short* pixels, int misalign) {
#if defined(__i386__)
  void (AnimatedTexture::*member)(unsigned short*) = &AnimatedTexture::Draw;
  void* code;
  std::memcpy(&code, &member, sizeof code);  // a non-virtual member's address leads both ABIs' forms
  // After the push of the one argument the stack pointer is to be -misalign modulo 16.
  unsigned gap = static_cast<unsigned>(misalign + 12) % 16;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl %[gap], %%esp\n\t"
      "pushl %[pixels]\n\t"
      "call *%[code]\n\t"  // thiscall: this in ECX, the callee pops the argument
      "movl %%esi, %%esp\n\t"
      : [code] "+a"(code), "+c"(texture), [pixels] "+d"(pixels)
      : [gap] "r"(gap)
      : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#else
  (void)misalign;
  texture->Draw(pixels);
#endif
}

static bool SameAnimated(AnimatedTexture& a, AnimatedTexture& b) {
  return a.GetType() == b.GetType() && a.GetChild() == b.GetChild() && a.GetWidth() == b.GetWidth() &&
         a.GetHeight() == b.GetHeight() && a.GetSpeed() == b.GetSpeed() && a.GetLastUpdate() == b.GetLastUpdate();
}

// The copy assignment of a child record: every field of the source reaches the copy. Two copies
// over storage of all zero and all one bits tell the bytes assignment wrote from those it left.
// Written bytes must be the source's; left ones may only be padding: a run shorter than the
// record's alignment that ends where the next power of two above its length divides the offset
// (3 bytes after a bool up to a 4-byte field). A copy that skipped a field would leave a whole,
// aligned field's bytes.
static bool IsPadding(size_t run, size_t end, size_t align) {
  size_t step = 1;
  while (step <= run) step *= 2;
  return run < align && end % step == 0;
}

template <class T>
static bool CopiesEveryField(const T& source) {
  alignas(T) unsigned char zeros[sizeof(T)], ones[sizeof(T)];
  std::memset(zeros, 0, sizeof zeros);
  std::memset(ones, 0xFF, sizeof ones);
  *::new (zeros) T = source;
  *::new (ones) T = source;
  const unsigned char* from = reinterpret_cast<const unsigned char*>(&source);
  size_t run = 0;
  for (size_t i = 0; i < sizeof(T); i++) {
    if (zeros[i] != ones[i]) {
      run++;
      continue;
    }
    if (zeros[i] != from[i]) return false;
    if (run && !IsPadding(run, i, alignof(T))) return false;
    run = 0;
  }
  return run == 0 || IsPadding(run, sizeof(T), alignof(T));
}

// One texture a run: the library's random state lives as long as the process, as in the tool.
static int Textures(long frames, long format, char* name) {
  PT2D size;
  long depth = 0;
  unsigned char known = ATexGetDimension(name, &size, &depth);
  std::printf("%s: dimension %u %dx%d depth %ld\n", name, known, size.x, size.y, depth);
  int32_t asClass[2] = {-1, -1};
  long otherDepth = 0;
  unsigned char otherKnown = DimensionAsClass(name, asClass, &otherDepth);
  Check(otherKnown == known && asClass[0] == size.x && asClass[1] == size.y && otherDepth == depth,
        "ATexGetDimension declared with class PT2D");

  InitAnimatedTextures(format);
  alignas(16) unsigned char storage[sizeof(AnimatedTexture)];
  AnimatedTexture* texture = Make(storage);
  Check(static_cast<void*>(texture) == storage, "the constructor returns the object's address");
  if (static_cast<void*>(texture) != storage) return 1;
  if (!texture->Load(name, 16, format)) {
    std::printf("%s %ld: not loaded\n", name, format);
    texture->~AnimatedTexture();
    return 1;
  }
  long w = texture->GetWidth(), h = texture->GetHeight();
  unsigned short* pixels = static_cast<unsigned short*>(std::calloc(w * h ? w * h : 1, 2));
  if (!pixels) return 1;
  // A SKY texture draws nothing; its hash is that of no pixels.
  bool drawn = texture->GetType() != ATEX_SKY;
  for (long f = 0; drawn && f < frames; f++) DrawWithStack(texture, pixels, static_cast<int>(f % 4) * 4);
  std::printf("%s %ld: type %ld %ldx%ld speed %ld hash %016llx\n", name, format, texture->GetType(), w, h,
              texture->GetSpeed(), static_cast<unsigned long long>(FrameHash(pixels, drawn ? w * h : 0)));

  // Copies: the frame record shares its child; the child records copy whole.
  alignas(16) unsigned char other[sizeof(AnimatedTexture)];
  AnimatedTexture* copy = Make(other);
  *copy = *texture;
  bool same = SameAnimated(*copy, *texture);
  if (texture->GetType() == ATEX_WATER) same = same && CopiesEveryField(*static_cast<WaterTexture*>(texture->GetChild()));
  if (texture->GetType() == ATEX_PAL) same = same && CopiesEveryField(*static_cast<PalTexture*>(texture->GetChild()));
  Check(same, "copy assignment");
  copy->Child = nullptr;  // the child stays the original's to free
  copy->Type = ATEX_NONE;
  copy->~AnimatedTexture();
  texture->~AnimatedTexture();
  std::free(pixels);
  // The rescaling rule: value / (256 / width) for widths 1..256, else unchanged.
  // 200 / (256 / 64) = 50; 7 / (256 / 100) = 3 (256 / 100 is 2); width 300 leaves 7.
  PalTexture pal;
  WaterTexture water;
  long a = 200, b = 7, c = 7;
  pal.CorrectValue(&a, 64);
  water.CorrectValue(&b, 100);
  pal.CorrectValue(&c, 300);
  float f = 3.0f;  // 3 / (256 / 128) = 1.5
  pal.CorrectValuef(&f, 128);
  Check(a == 50 && b == 3 && c == 7 && f == 1.5f, "CorrectValue and CorrectValuef");

  // WaitSeparator reads up to the separator from a stream of the host's own C runtime.
  FILE* file = std::tmpfile();
  if (!file) return 1;
  std::fputs("width = 64;rest", file);
  std::rewind(file);
  unsigned char buffer[256];
  water.WaitSeparator(file, buffer, '=');
  bool first = std::strcmp(reinterpret_cast<char*>(buffer), "width ") == 0;
  pal.WaitSeparator(file, buffer, ';');
  Check(first && std::strcmp(reinterpret_cast<char*>(buffer), " 64") == 0 && std::fgetc(file) == 'r',
        "WaitSeparator");
  std::fclose(file);
  return Failures ? 1 : 0;
}

// ---- scenes ----

static void LogCall(BASEOBJECT* object, const char* call) {
  std::printf("    engine: %s%s%s\n", object ? object->Name : "", object ? "." : "", call);
}

static const char* TypeName(int32_t type) {
  static const char* const kNames[] = {"object", "light", "camera", "actor", "path"};
  return type >= 0 && type <= 4 ? kNames[type] : "?";
}

static void ShowThing(BASEOBJECT* o) {
  std::printf("  %s \"%s\" position %08x %08x %08x triple %d %d %d lines", TypeName(o->Type), o->Name,
              Bits(o->Position.x), Bits(o->Position.y), Bits(o->Position.z), o->Triple.x, o->Triple.y, o->Triple.z);
  int32_t lines = o->ScriptTable ? o->ScriptTable->LineCount : 0;
  for (int32_t i = 0; i < lines; i++) {
    const ScriptLine_t& line = o->ScriptTable->Lines[i];
    if (line.LineKind == 1)
      std::printf(" [instruction]");
    else
      std::printf(" %s", static_cast<DLRFunction_t*>(line.Target)->Name.Text);
  }
  std::printf("\n");
}

static void ShowWorld() {
  std::printf("world \"%s\" ambient %08x %08x %08x %08x background %d %d %d %d\n", World->Name, Bits(Ambient.r),
              Bits(Ambient.g), Bits(Ambient.b), Bits(Ambient.a), World->Background.r, World->Background.g,
              World->Background.b, World->Background.a);
  for (OBJECT* o = World->FirstObject; o; o = o->Next) ShowThing(o);
  for (int32_t i = 0; i < World->PathCount; i++) ShowThing(World->Paths[i]);
}

static OBJECT* Find(const char* name) {
  for (OBJECT* o = World->FirstObject; o; o = o->Next)
    if (std::strcmp(o->Name, name) == 0) return o;
  return nullptr;
}

// The plug-in's Move, three runs: (1.5, -2, 0.25) from the origin three times is (4.5, -6, 0.75);
// a turn of (0, 15, -30) three times is (0, 45, -90). In the wrong virtual slot the position
// would go to SetTriple and the numbers would not come out.
static void MoverCheck() {
  DLRFunction_t* functions = nullptr;
  long count = 0;
  unsigned long loaded = LoadDLR("Mover.DLR", &functions, &count);
  if (loaded != 0 || count != 1) {
    Check(false, "LoadDLR Mover.DLR");
    return;
  }
  OBJECT* boat = World->AddObject(0, const_cast<char*>("boat"), nullptr, nullptr, 0);
  if (!boat || AddScriptLine(boat, &functions[0], const_cast<char*>("Mover")) != 0) {
    Check(false, "a Move line");
    return;
  }
  PT3DF step;
  step.x = 1.5f, step.y = -2.0f, step.z = 0.25f;
  PT3D turn;
  turn.x = 0, turn.y = 15, turn.z = -30;
  bool set = SetScriptLine(boat, const_cast<char*>("Move"), const_cast<char*>("Step"), &step) == 0 &&
             SetScriptLine(boat, const_cast<char*>("Move"), const_cast<char*>("Turn"), &turn) == 0;
  for (int i = 0; i < 3; i++) ScriptBrain(boat);
  ShowThing(boat);
  Check(set && boat->Position.x == 4.5f && boat->Position.y == -6.0f && boat->Position.z == 0.75f &&
            boat->Triple.x == 0 && boat->Triple.y == 45 && boat->Triple.z == -90,
        "Move through SetPositionXYZ and SetTriple");

  // An instruction line beside it, then the lines saved and read back through a file.
  INSTRUCTION instruction;
  instruction.Word1 = 0x01020304u;
  instruction.Word2 = 0xA0B0C0D0u;
  unsigned long added = AddInstruction(boat, &instruction);
  uint32_t words[2] = {5, 6};
  unsigned long addedAsClass = AddInstructionAsClass(boat, words);
  const ScriptLine_t& last = boat->ScriptTable->Lines[boat->ScriptTable->LineCount - 1];
  const INSTRUCTION* copied = static_cast<const INSTRUCTION*>(last.Target);
  Check(addedAsClass == 0 && last.LineKind == 1 && copied->Word1 == 5 && copied->Word2 == 6,
        "AddInstruction declared with class INSTRUCTION");
  ShowThing(boat);
  char path[] = "boat.sct";
  unsigned long saved = SaveScriptFile(boat, path);
  OBJECT* copy = World->AddObject(0, const_cast<char*>("boat copy"), nullptr, nullptr, 0);
  unsigned long read = copy ? LoadScriptFile(copy, path) : 1;
  std::printf("AddInstruction %lu SaveScriptFile %lu LoadScriptFile %lu\n", added, saved, read);
  if (copy) ShowThing(copy);
  std::remove(path);
  unsigned long removed = DelScriptLine(boat, 0);
  std::printf("DelScriptLine %lu\n", removed);
  ShowThing(boat);
}

static void FileChecks(const char* scene) {
  // read_string gives back what write_string wrote, without the path before the last backslash.
  FILE* file = std::tmpfile();
  if (!file) {
    Check(false, "tmpfile");
    return;
  }
  write_string(file, const_cast<char*>("C:\\data\\quay.obj"));
  write_string(file, const_cast<char*>("second"));
  std::rewind(file);
  char first[256], second[256];
  read_string(file, first);
  read_string(file, second);
  Check(std::strcmp(first, "quay.obj") == 0 && std::strcmp(second, "second") == 0, "write_string and read_string");
  std::fclose(file);
  // The type codes of the file name extensions, in any letter case.
  Check(CheckFileType(const_cast<char*>(scene)) == 5 && CheckFileType(const_cast<char*>("a.dlr")) == 6 &&
            CheckFileType(const_cast<char*>("a.Sct")) == 7 && CheckFileType(const_cast<char*>(".scn")) == -1,
        "CheckFileType");
}

static int Scenes(char** names, int count) {
  EngineCallArgsHook = LogCall;
  std::printf("LoadDLRs %lu\n", LoadDLRs());
  for (int n = 0; n < count; n++) {
    std::printf("LoadScene %s\n", names[n]);
    unsigned long r = LoadScene(names[n]);
    std::printf("LoadScene %s: %lu\n", names[n], r);
    ShowWorld();
    for (int frame = 1; frame <= 3; frame++) {
      std::printf("frame %d\n", frame);
      World->RunFrame();
    }
    ShowWorld();
    // One object's lines through a stream of the host's own C runtime, as block text.
    if (OBJECT* first = World->FirstObject) {
      FILE* file = std::tmpfile();
      if (file) {
        unsigned long saved = SaveScript(first, file, 1.4f);
        std::rewind(file);
        OBJECT* twin = World->AddObject(0, const_cast<char*>("twin"), nullptr, nullptr, 0);
        unsigned long loaded = twin ? LoadScript(twin, file, 1.4f) : 1;
        std::fclose(file);
        std::printf("SaveScript %lu LoadScript %lu\n", saved, loaded);
        if (twin) ShowThing(twin);
      }
    }
    FileChecks(names[n]);
  }
  MoverCheck();
  std::printf("ClearScene %lu\n", ClearScene());
  EngineCallArgsHook = nullptr;
  std::printf("FreeAllDLR %lu\n", FreeAllDLR());
  return Failures ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "textures") == 0) return Textures(std::atol(argv[2]), std::atol(argv[3]), argv[4]);
  if (argc >= 2 && std::strcmp(argv[1], "scenes") == 0) return Scenes(argv + 2, argc - 2);
  std::fprintf(stderr, "usage: abi_host textures FRAMES FORMAT DESCRIPTION | abi_host scenes SCENE...\n");
  return 2;
}
