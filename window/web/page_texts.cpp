// Makes a page file from its source: each @REPORT:message@ becomes the
// last-chance report of a program that never started, with that message, as
// the program itself would write it (FailureTexts.h): HTML-escaped in a page,
// a string literal in a script. Run under node at build time.
//   page_texts SOURCE OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FailureTexts.h"

namespace {

void Append(const char* piece, void* out) { *static_cast<std::string*>(out) += piece; }

// What the page shows before the module is there: the report of the window
// system's failure, at no address, in the program's module.
std::string Report(const std::string& message) {
  std::string text;
  ReportText("EPlatformError", "trailplot", 0, message.c_str(), "\n", Append, &text);
  return text;
}

// Each character as the target language writes it inside text: a page's
// markup, or a script's single-quoted string.
struct Escape {
  char c;
  const char* as;
};
constexpr Escape kHtml[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};
constexpr Escape kScript[] = {{'\\', "\\\\"}, {'\'', "\\'"}, {'\n', "\\n"}};

template <size_t N>
std::string Escaped(const std::string& text, const Escape (&escapes)[N]) {
  std::string out;
  for (char c : text) {
    const char* as = nullptr;
    for (const Escape& e : escapes)
      if (e.c == c) as = e.as;
    if (as) out += as;
    else out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_texts SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "page_texts: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string output = argv[2];
  const bool html = output.size() >= 5 && output.compare(output.size() - 5, 5, ".html") == 0;
  const std::string marker = "@REPORT:";
  std::string text;
  size_t at = 0;
  for (;;) {
    const size_t begin = source.find(marker, at);
    if (begin == std::string::npos) break;
    const size_t end = source.find('@', begin + marker.size());
    if (end == std::string::npos) {
      std::fprintf(stderr, "page_texts: %s: an @REPORT: without its closing @\n", argv[1]);
      return 1;
    }
    const std::string report = Report(source.substr(begin + marker.size(), end - begin - marker.size()));
    text += source.substr(at, begin - at);
    text += html ? Escaped(report, kHtml) : "'" + Escaped(report, kScript) + "'";
    at = end + 1;
  }
  text += source.substr(at);
  std::ofstream out(output, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "page_texts: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
