// Console service: shows a status block on standard output, as UTF-8 text. Calls go
// through the installed backend table; the Linux backend is platform/linux/terminal_console.cpp.
#pragma once

#include <string>

// One console backend.
struct ConsoleBackend {
    const char* name;
    // Replaces what the console shows with block: on a terminal the screen is cleared
    // first; redirected output is only appended to, so a log keeps every block. The block
    // goes out in one write, never interleaved with another block of this process.
    // Failures are ignored, a closed pipe included. Called from either thread.
    void (*showBlock)(const std::string& block);
};

// Standard output, a terminal or a redirection.
extern const ConsoleBackend terminalConsoleBackend;

// The backend every console call goes to; the terminal unless a test installed another
// (null puts the terminal back). Install while no other thread prints. Returns the
// backend that was installed before.
const ConsoleBackend* installConsoleBackend(const ConsoleBackend* backend);
const ConsoleBackend* activeConsoleBackend();

// Appends text as UTF-8 to out. Control characters (C0, DEL, C1) and values that are no
// Unicode scalar become U+FFFD, so text from a device cannot drive the terminal.
void appendConsoleText(std::string& out, const std::wstring& text);

// Shows block through the installed backend.
void showConsoleBlock(const std::string& block);
