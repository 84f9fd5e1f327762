// The functions the Microsoft-ABI build's C++ headers supply themselves where msvcrt.dll has
// none or a different one (platform/win32/msabi/include/), each against values worked out from
// the C standard's rules. Run under Wine by tools/test-windows.sh; exit status 1 on a failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int Failures = 0;

static void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED %s\n", what);
    Failures++;
  }
}

static uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

static uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

int main() {
  // round: halfway cases away from zero; integers (all doubles from 2^52 up) stay; the sign of
  // zero stays. 0.49999999999999994 is the double just below 0.5: 0.
  static const struct {
    double in, out;
  } rounds[] = {{0.5, 1.0},   {-0.5, -1.0}, {2.5, 3.0},   {-2.5, -3.0},
                {1.4, 1.0},   {-1.6, -2.0}, {0.49999999999999994, 0.0},
                {4503599627370497.0, 4503599627370497.0}, {1e300, 1e300}, {-0.0, -0.0}};
  for (const auto& r : rounds) Expect(Bits(std::round(r.in)) == Bits(r.out), "round");
  // trunc: towards zero; -0.3 gives -0.
  static const struct {
    double in, out;
  } truncs[] = {{2.7, 2.0}, {-2.7, -2.0}, {-0.3, -0.0}, {1e300, 1e300}};
  for (const auto& t : truncs) Expect(Bits(std::trunc(t.in)) == Bits(t.out), "trunc");
  double inf = HUGE_VAL;
  Expect(std::round(inf) == inf && std::trunc(-inf) == -inf, "round and trunc of infinity");
  Expect(std::isnan(std::round(inf - inf)) && std::isnan(std::trunc(inf - inf)), "round and trunc of NaN");

  // isfinite and isnan on both widths: the largest finite values are finite, infinity and NaN not.
  Expect(std::isfinite(1.7976931348623157e308) && !std::isfinite(inf) && !std::isfinite(inf - inf), "isfinite(double)");
  Expect(std::isfinite(3.40282347e38f) && !std::isfinite(static_cast<float>(inf)), "isfinite(float)");
  Expect(std::isnan(static_cast<float>(inf - inf)) && !std::isnan(0.0f) && !std::isnan(inf), "isnan");
  Expect(std::floor(-1.5f) == -2.0f && std::sqrt(2.25f) == 1.5f && std::fabs(-0.5f) == 0.5f, "float forms");

  // strtof: the nearest float. 0.1 is 0x3dcccccd; 3.4028235e38 the largest float 0x7f7fffff;
  // 1e-45 rounds to the smallest subnormal 0x00000001; the end pointer stops at the first byte
  // that is not part of the number.
  char* end = nullptr;
  Expect(Bits(std::strtof("0.1", nullptr)) == 0x3dcccccdu, "strtof 0.1");
  Expect(Bits(std::strtof("3.4028235e38", nullptr)) == 0x7f7fffffu, "strtof largest");
  Expect(Bits(std::strtof("1e-45", nullptr)) == 0x00000001u, "strtof subnormal");
  const char* text = "-2.5x";
  Expect(std::strtof(text, &end) == -2.5f && end == text + 4, "strtof end");

  // snprintf: the whole length is returned; a cut text is still terminated; size 0 writes nothing.
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  Expect(std::snprintf(buffer, 4, "%s", "hello") == 5 && std::strcmp(buffer, "hel") == 0, "snprintf cut");
  Expect(std::snprintf(buffer, sizeof buffer, "%d-%d", 12, 34) == 5 && std::strcmp(buffer, "12-34") == 0,
         "snprintf whole");
  buffer[0] = 'q';
  Expect(std::snprintf(buffer, 0, "%s", "hello") == 5 && buffer[0] == 'q', "snprintf size 0");
  // The standard streams are msvcrt.dll's own: writing to stdout works.
  Expect(std::fputs("", stdout) >= 0 && std::fflush(stdout) == 0, "stdout");

  std::printf("%s\n", Failures ? "runtime checks FAILED" : "runtime checks passed");
  return Failures ? 1 : 0;
}
