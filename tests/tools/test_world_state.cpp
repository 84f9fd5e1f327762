// The state of a frame: the canonical text written from a world built by hand, the number format
// against worked cases, and the hash against the FNV-1a reference values.
#include <gtest/gtest.h>

#include <platform/engine.h>
#include <stagewire/dlr_plugin.h>
#include <stagewire/scenes.h>
#include <stagewire/script_lines.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "../../tools/stagewire/world_state.h"

namespace {

TEST(WorldState, FormatG9FollowsTheWorkedCases) {
  std::ifstream in(FP_SOURCE_DIR "/tests/tools/g9_cases.txt");
  ASSERT_TRUE(in) << "tests/tools/g9_cases.txt";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    double v = std::strtod(line.substr(0, tab).c_str(), nullptr);
    EXPECT_EQ(shown::FormatG9(v), line.substr(tab + 1)) << line.substr(0, tab);
    cases++;
  }
  EXPECT_GT(cases, 0) << "no cases read";
  EXPECT_EQ(shown::FormatG9(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(shown::FormatG9(-std::numeric_limits<double>::infinity()), "null");
}

TEST(WorldState, HashIsFnv1a64) {
  // The reference values of the 64-bit FNV-1a hash: the offset basis for no bytes, and the
  // published results for "a" and "foobar".
  EXPECT_EQ(shown::HashText(shown::Fnv1a64("")), "cbf29ce484222325");
  EXPECT_EQ(shown::HashText(shown::Fnv1a64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(shown::HashText(shown::Fnv1a64("foobar")), "85944171f73967e8");
}

int32_t SeenState = -1;
void Remember(void**, ScriptLine_t* line, BASEOBJECT*, int32_t) { SeenState = line->State; }

class HandBuiltWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "Dock \"9\" \x80";  // a quote to escape, and the euro sign of Windows-1252
    World = new WORLD(name);
    Ambient = COLORF();
    Ambient.r = 0.5f;
    Ambient.g = 0.25f;
    Ambient.a = 1;
    AmbientMobile = COLORF();
    COLORB background;
    background.r = 1;
    background.g = 2;
    background.b = 3;
    background.a = 4;
    World->SetBackgroundColor(background);
  }
  void TearDown() override {
    ClearScene();  // ends every line and frees the script tables, then empties the world
    delete World;
    World = nullptr;
  }
};

TEST_F(HandBuiltWorld, StateIsTheCanonicalText) {
  char lampName[] = "Lamp\x01";
  LIGHT* lamp = World->AddLight(257, lampName);
  ASSERT_NE(lamp, nullptr);
  lamp->SetPositionXYZ(1, 2.5f, -3);
  lamp->SetTriple(0, 90, 0);
  lamp->Flags = 0x10;
  lamp->Color.r = 1;
  lamp->Color.g = 0.5f;
  lamp->Color.b = 0.25f;
  lamp->Color.a = 1;
  lamp->SetDirection(0, -1, 0);
  lamp->SetConeAngle(20, 45);
  lamp->SetColor(0.1f, 1, 1, 1, 1);

  // One script line with a single real parameter.
  DLRFunction_t fn{};
  char fnName[] = "Fn", param[] = "Speed", lib[] = "Lib";
  float speed = 0;
  fn.Name = fnName;
  fn.ParamNames[0] = param;
  fn.ParamTypes[0] = PARAM_WORD6;
  fn.Values[0] = &speed;
  fn.ParamCount = 1;
  ASSERT_EQ(AddScriptLine(lamp, &fn, lib), 0u);
  float tenth = 0.1f;
  SetScriptLine(lamp, fnName, param, &tenth);

  char routeName[] = "Route";
  long route = World->AddPath(1, Node_t(0), routeName);
  ASSERT_GE(route, 0);
  PATH* path = World->Paths[route];
  path->Nodes = static_cast<PT3DF*>(std::calloc(2, sizeof(PT3DF)));
  ASSERT_NE(path->Nodes, nullptr);
  path->NodeCount = 2;
  path->Nodes[1].x = 10;
  path->Nodes[1].y = 0.5f;
  path->Nodes[1].z = -4;

  // Every object's keys sorted; level 0.1f and the line's 0.1f are 0.100000001 to nine digits;
  // the lamp has no parts, so no "parts"; the light's colour set by SetColor is its light colour.
  // The line has not run: state 0.
  std::string light =
      "{\"colour\":[1,0.5,0.25,1],\"cone\":[20,45],\"direction\":[0,-1,0],\"flags\":16,\"kind\":257,"
      "\"level\":0.100000001,\"light_colour\":[1,1,1,1],"
      "\"lines\":[{\"bound\":true,\"function\":\"Fn\",\"instruction\":false,\"library\":\"Lib\",\"state\":0,"
      "\"values\":[{\"name\":\"Speed\",\"value\":0.100000001}]}],"
      "\"name\":\"Lamp\\u0001\",\"param\":0,\"position\":[1,2.5,-3],\"triple\":[0,90,0],\"type\":\"light\"}";
  std::string pathState =
      "{\"lines\":[],\"name\":\"Route\",\"nodes\":[0,0,0,10,0.5,-4],\"position\":[0,0,0],\"triple\":[0,0,0],"
      "\"type\":\"path\"}";
  std::string expected = "{\"ambient\":[0.5,0.25,0,1],\"background\":[1,2,3,4],\"frame\":7,"
                         "\"mobile_ambient\":[0,0,0,0],\"precalculated_lights\":false,\"things\":[" +
                         light + "," + pathState + "],\"world\":\"Dock \\\"9\\\" \xE2\x82\xAC\"}";
  std::string state = shown::StateJson(7, shown::Snapshot());
  EXPECT_EQ(state, expected);
  EXPECT_EQ(shown::Fnv1a64(state), shown::Fnv1a64(expected));

  // A frame runs the line once (state 1 afterwards), which the next state shows.
  ScriptTable_t* table = lamp->ScriptTable;
  ASSERT_NE(table, nullptr);
  static_cast<ScriptFunction_t*>(table->Lines[0].Target)->Function.Callback = Remember;
  World->RunFrame();
  EXPECT_EQ(SeenState, 0);
  std::string after = shown::StateJson(8, shown::Snapshot());
  EXPECT_NE(after.find("\"state\":1,"), std::string::npos) << after;
  EXPECT_NE(shown::Fnv1a64(after), shown::Fnv1a64(state));
}

TEST_F(HandBuiltWorld, AnInstructionLineShowsItsWords) {
  char name[] = "Post";
  OBJECT* post = World->AddObject(0, name, name, name, 0);
  ASSERT_NE(post, nullptr);
  INSTRUCTION in = {0xFFFFFFFFu, 3};
  ASSERT_EQ(AddInstruction(post, &in), 0u);
  std::string state = shown::StateJson(0, shown::Snapshot());
  // 4294967295 to nine digits is 4.29496730e+09, less its trailing zero.
  EXPECT_NE(state.find("\"lines\":[{\"instruction\":true,\"words\":[4.2949673e+09,3]}]"), std::string::npos) << state;
}

}  // namespace
