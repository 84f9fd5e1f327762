// What both tools' command lines share: value checks that say what they expected in the tools'
// own words, and the parser's failures rewritten the same way. Header-only, as CLI11 is.
#pragma once
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

// A whole number from lo to hi. The check has no description of its own, so help shows only the
// option's type name (N); the option's text gives the range.
inline CLI::Validator ToolWholeNumber(long lo, long hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& text) -> std::string {
        const char* s = text.c_str();
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(s, &end, 10);
        bool digits = (*s >= '0' && *s <= '9') || (*s == '-' && s[1] >= '0' && s[1] <= '9');
        if (!digits || *end || errno == ERANGE || v < lo || v > hi)
          return "expected a whole number from " + range + ", got '" + text + "'";
        return std::string();
      },
      "");
}

// A decimal number from lo to hi (written as whole numbers in the message).
inline CLI::Validator ToolNumber(long lo, long hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& text) -> std::string {
        const char* s = text.c_str();
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(s, &end);
        if (end == s || *end || errno == ERANGE || !std::isfinite(v) || v < lo || v > hi)
          return "expected a number from " + range + ", got '" + text + "'";
        return std::string();
      },
      "");
}

// The parser's message in the tools' words: what was wrong, naming the argument.
inline std::string ToolParseMessage(const CLI::ParseError& e) {
  std::string what = e.what();
  auto starts = [&](const char* prefix) { return what.rfind(prefix, 0) == 0; };
  for (const char* prefix : {"The following argument was not expected: ", "The following arguments were not expected: "})
    if (starts(prefix)) return "unexpected argument " + what.substr(std::string(prefix).size());
  if (what == "A subcommand is required") return "a command is needed";
  // "--frames: 1 required N missing": an option given without its value.
  size_t required = what.find(": 1 required ");
  if (required != std::string::npos && what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0)
    return what.substr(0, required) + ": needs a value";
  return what;
}
