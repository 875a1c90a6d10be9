// The console status: mode, the selected camera and its resolution or a warning.
// Needs the console service (platform/console.h).
#include "app/murmurglow.h"

#include <string>

#include "platform/console.h"

void QV_Murmurglow::printStatus() {
    // Built whole and shown in one piece, so that the main thread and the camera worker
    // printing at once each leave a complete status.
    std::string block = musicMode.load() ? "Music mode\n" : "Call mode\n";
    if (cameras.empty()) {
        block += "No camera is available.\n";
        showConsoleBlock(block);
        return;
    }
    int32_t s = selectedCamera.load();
    if (s < 0 || static_cast<size_t>(s) >= cameras.size()) {
        showConsoleBlock(block);
        return;
    }
    const std::wstring& name = cameras[static_cast<size_t>(s)].friendlyName;
    appendConsoleText(block, L"Current camera: " + name);
    block += "\n";
    if (cameraActive.load()) {
        block += "Camera resolution: " + std::to_string(actualWidth.load()) + "x" +
                 std::to_string(actualHeight.load()) + "\n";
    } else {
        appendConsoleText(block,
                          L"Warning: The current camera \"" + name + L"\" is not available now.");
        block += "\n";
    }
    showConsoleBlock(block);
}
