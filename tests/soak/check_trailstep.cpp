// Reads trailstep's free-running output from standard input and holds every
// line against the sequence worked out here, without the program's own
// arithmetic or number formatter:
//
//   check_trailstep LINES
//
// The front starts at (1, 0) and moves by (0.1, 0) per step; each step adds
// in long double (the x87's 64-bit mantissa) and stores to double. The text
// of a number comes from the C library's exact "%.17e" (18 significant
// digits, ties to even) followed by a half-up cut to 15 digits done here.
//
// Stops after LINES lines and closes its input, so the writer meets a
// broken pipe. Prints "lines N" on success; on the first fault it prints
// the line number, what came and what was expected, and exits 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kLineBytes = 51;

// 23 columns: sign, d.dddddddddddddd, E, exponent sign, 4 exponent digits.
std::string Real(double v) {
  char buf[64];
  // "-d.ddddddddddddddddde+XX": 18 significant digits, exactly rounded.
  std::snprintf(buf, sizeof buf, "%.17e", v);
  const char* p = buf;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char digits[18];
  digits[0] = p[0];
  std::memcpy(digits + 1, p + 2, 17);
  int exponent = std::atoi(p + 2 + 17 + 1);  // after the 'e'
  // Half up at the 16th digit; the carry may run off the front.
  bool up = digits[15] >= '5';
  char kept[15];
  std::memcpy(kept, digits, 15);
  if (up) {
    int i = 14;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept[0] = '1';
      ++exponent;
    }
  }
  if (v == 0) exponent = 0;
  std::string out;
  out += negative ? '-' : ' ';
  out += kept[0];
  out += '.';
  out.append(kept + 1, 14);
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  char e[16];
  std::snprintf(e, sizeof e, "%04d", exponent < 0 ? -exponent : exponent);
  out += e;
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The shape of one number's 23 columns, whatever its value.
bool WellFormedReal(const char* s) {
  if (s[0] != ' ' && s[0] != '-') return false;
  if (!IsDigit(s[1]) || s[2] != '.') return false;
  for (int i = 3; i < 17; ++i)
    if (!IsDigit(s[i])) return false;
  if (s[17] != 'E' || (s[18] != '+' && s[18] != '-')) return false;
  for (int i = 19; i < 23; ++i)
    if (!IsDigit(s[i])) return false;
  return true;
}

bool WellFormedLine(const char* s) {
  return s[0] == '(' && WellFormedReal(s + 1) && s[24] == ',' && WellFormedReal(s + 25) && s[48] == ')' &&
         s[49] == '\r' && s[50] == '\n';
}

std::string Visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Buffered reader over file descriptor 0.
struct Input {
  char buf[1 << 16];
  size_t pos = 0, len = 0;
  bool eof = false;

  // Fills `line` with up to n bytes; fewer only at the end of the input.
  size_t Read(char* line, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (pos == len) {
        if (eof) break;
        ssize_t r = read(0, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          eof = true;
          break;
        }
        pos = 0;
        len = static_cast<size_t>(r);
      }
      size_t take = std::min(n - got, len - pos);
      std::memcpy(line + got, buf + pos, take);
      got += take;
      pos += take;
    }
    return got;
  }
};

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  long long limit = argc == 2 ? std::strtoll(argv[1], &end, 10) : 0;
  if (argc != 2 || *end != 0 || limit < 1) {
    std::fprintf(stderr, "usage: check_trailstep LINES\n");
    return 2;
  }

  // The checker's own model of the motion: the front's two components.
  const double step_x = 0.1, step_y = 0.0;
  double x = 1.0, y = 0.0;
  static Input in;
  char line[kLineBytes];
  for (long long n = 1; n <= limit; ++n) {
    volatile long double sx = static_cast<long double>(x) + step_x;
    volatile long double sy = static_cast<long double>(y) + step_y;
    x = static_cast<double>(sx);
    y = static_cast<double>(sy);
    const std::string expected = "(" + Real(x) + "," + Real(y) + ")\r\n";
    size_t got = in.Read(line, kLineBytes);
    std::string actual(line, got);
    if (got < kLineBytes) {
      std::printf("line %lld: input ended after %zu bytes of it: \"%s\"\n", n, got, Visible(actual).c_str());
      return 1;
    }
    if (!WellFormedLine(line)) {
      std::printf("line %lld: malformed \"%s\"\n", n, Visible(actual).c_str());
      return 1;
    }
    if (actual != expected) {
      std::printf("line %lld: got      \"%s\"\n         expected \"%s\"\n", n, Visible(actual).c_str(),
                  Visible(expected).c_str());
      return 1;
    }
  }
  close(0);
  std::printf("lines %lld last x %.17g\n", limit, x);
  return 0;
}
