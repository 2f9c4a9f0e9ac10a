// The failure reports' texts, on nothing but the standard library: the
// page's build-time texts (web/page_texts.cpp) are made from them too.
#include "FailureTexts.h"

#include <cstdio>
#include <cstring>
#include <new>

const char* MessageOf(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "Out of memory";
  return e.what();
}

std::string BoxMessage(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

void ReportText(const char* className, const char* module, uintptr_t address, const char* message,
                const char* lineEnd, void (*put)(const char* piece, void* context), void* context) {
  char head[512];
  std::snprintf(head, sizeof head, "Exception %s in module %s at %08lX.", className, module,
                static_cast<unsigned long>(address));
  const size_t n = std::strlen(message);
  put(head, context);
  put(lineEnd, context);
  put(message, context);
  if (n == 0 || message[n - 1] != '.') put(".", context);
  put(lineEnd, context);
}
