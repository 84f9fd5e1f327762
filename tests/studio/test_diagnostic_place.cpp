// The place a description error is reported at, shared by the fluxpaint tool and the studio:
// line and column from 1, a column counting bytes, an offset beyond the text at its end.
#include <gtest/gtest.h>

#include <string>

#include "texture_diagnosis.h"

namespace {

TEST(DiagnosticPlace, LineAndColumnOfAnOffset) {
  const std::string text = "[ATEXTURE FILE]\nPAL\n\nSpeed x\n";  // lines start at bytes 0, 16, 20, 21
  const struct {
    long offset;
    int line, column;
    size_t start, end;
  } cases[] = {
      {0, 1, 1, 0, 15},     // the first byte
      {15, 1, 16, 0, 15},   // the newline ending line 1 is still on line 1
      {16, 2, 1, 16, 19},   // the byte after it starts line 2
      {19, 2, 4, 16, 19},   // behind "PAL"
      {20, 3, 1, 20, 20},   // an empty line
      {27, 4, 7, 21, 28},   // the x of "Speed x"
      {29, 5, 1, 29, 29},   // the end of the text, after its last newline
      {500, 5, 1, 29, 29},  // beyond the end: at the end
  };
  for (const auto& c : cases) {
    TextPlace p = PlaceInText(text, c.offset);
    EXPECT_EQ((std::to_string(p.line) + ":" + std::to_string(p.column) + " " + std::to_string(p.start) + "-" +
               std::to_string(p.end)),
              (std::to_string(c.line) + ":" + std::to_string(c.column) + " " + std::to_string(c.start) + "-" +
               std::to_string(c.end)))
        << c.offset;
  }
}

TEST(DiagnosticPlace, OneLineNamesFileLineAndColumn) {
  TextureStop stop;
  stop.reason = "unknown type word \"CLOUD\"";
  stop.offset = 21;  // behind "CLOUD" on line 2: 16 bytes of header line, then 5
  EXPECT_EQ(DiagnosticLine("a.txt", "[ATEXTURE FILE]\nCLOUD\n", stop), "a.txt:2:6: unknown type word \"CLOUD\"");
  stop.offset = -1;
  stop.reason = "cannot open: No such file or directory";
  EXPECT_EQ(DiagnosticLine("a.txt", "", stop), "a.txt: cannot open: No such file or directory");
}

}  // namespace
