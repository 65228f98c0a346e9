/*
 * Carries text and questions from the tools to functions installed by the program around them, and
 * does without when none is installed. The question and its context sit behind a mutex as a pair,
 * while the two text hooks are single atomic pointers. DebugPrintf formats into a stack buffer, so
 * a receiver must copy the text it wants to keep.
 */
#include "sdk/tstools/ToolReports.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

constexpr int kDebugTextBytes = 256;

struct QuestionSlot {
  std::mutex lock;
  OpenFailureQuestion pQuestion = nullptr;
  void* pContext = nullptr;
};

QuestionSlot& Question() {
  static QuestionSlot slot;
  return slot;
}

std::atomic<ToolTextHook> g_converterTrace{nullptr};
std::atomic<ToolTextHook> g_debugText{nullptr};

}  // namespace

void SetOpenFailureQuestion(OpenFailureQuestion pQuestion, void* pContext) {
  QuestionSlot& slot = Question();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.pQuestion = pQuestion;
  slot.pContext = pContext;
}

int AskOpenFailure(const char* pszQuestion) {
  // Both values are copied under one lock, so a function is never called with the context of
  // another.
  OpenFailureQuestion question;
  void* context;
  {
    QuestionSlot& slot = Question();
    std::lock_guard<std::mutex> hold(slot.lock);
    question = slot.pQuestion;
    context = slot.pContext;
  }
  // Asked outside the lock: the answer may take as long as the user does.
  return question != nullptr ? question(pszQuestion != nullptr ? pszQuestion : "", context) : 0;
}

void ConverterTrace(const char* pszText, int nValue) {
  // Loaded once, so the pointer tested is the pointer called even if the hook is replaced
  // meanwhile.
  if (ToolTextHook hook = g_converterTrace.load()) hook(pszText != nullptr ? pszText : "", nValue);
}

void SetConverterTraceHook(ToolTextHook pHook) { g_converterTrace.store(pHook); }

int DebugPrintf(const char* pszFormat, ...) {
  if (pszFormat == nullptr) return 0;
  char text[kDebugTextBytes];
  va_list args;
  va_start(args, pszFormat);
  const int n = std::vsnprintf(text, sizeof text, pszFormat, args);
  va_end(args);
  if (n < 0) return 0;
  // vsnprintf returns the uncut length: for a text of 300 characters n is 300, but 255 are handed
  // on.
  const int length = n < kDebugTextBytes ? n : kDebugTextBytes - 1;
  if (ToolTextHook hook = g_debugText.load()) hook(text, length);
  return length;
}

void SetDebugPrintfHook(ToolTextHook pHook) { g_debugText.store(pHook); }

std::string TextWithPath(const char* pszFormat, const char* pszPath) {
  std::string text = pszFormat != nullptr ? pszFormat : "";
  // Only the first "%s" is replaced, and as plain text, so percent signs in the path stay as they
  // are.
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, pszPath != nullptr ? pszPath : "");
  return text;
}
