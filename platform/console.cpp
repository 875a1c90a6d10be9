// The console calls, routed to the installed backend, and the text conversion that every
// backend shares. Needs only the UTF-8 encoder.
#include "platform/console.h"

#include <cstdint>

#include "platform/utf8.h"

namespace {
const ConsoleBackend* backend = &terminalConsoleBackend;
} // namespace

const ConsoleBackend* installConsoleBackend(const ConsoleBackend* next) {
    const ConsoleBackend* previous = backend;
    backend = next != nullptr ? next : &terminalConsoleBackend;
    return previous;
}

const ConsoleBackend* activeConsoleBackend() {
    return backend;
}

void appendConsoleText(std::string& out, const std::wstring& text) {
    for (wchar_t ch : text) {
        uint32_t c = static_cast<uint32_t>(ch);
        bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        bool notScalar = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
        appendUtf8(out, control || notScalar ? 0xFFFD : c);
    }
}

void showConsoleBlock(const std::string& block) {
    backend->showBlock(block);
}
