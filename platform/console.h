// Console service: shows a status block on standard output, as UTF-8 text.
// The Linux backend is platform/linux/terminal_console.cpp.
#pragma once

#include <string>

// Appends text as UTF-8 to out. Control characters (C0, DEL, C1) and values that are no
// Unicode scalar become U+FFFD, so text from a device cannot drive the terminal.
void appendConsoleText(std::string& out, const std::wstring& text);

// Replaces what the console shows with block: on a terminal the screen is cleared first;
// redirected output is only appended to, so a log keeps every block. The block goes out
// in one write, never interleaved with another block of this process. Failures are
// ignored, a closed pipe included.
void showConsoleBlock(const std::string& block);
