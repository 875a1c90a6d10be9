// QV_Murmurglow: the one display object holding every piece of state that outlives a
// call, plus the globals through which callbacks and the camera worker reach it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "camera/camera_entry.h"
#include "platform/overlay_window.h"
#include "scene/overlay_keyout.h"
#include "scene/scene_tables.h"
#include "sound/mic_analyzer.h"
#include "sound/mic_obtainer.h"

typedef unsigned int GLName;

struct Ripple {
    bool active; // the slot holds a running ripple
    int32_t age; // frames drawn so far, 0..10 while active
};

class QV_Murmurglow {
  public:
    QV_Murmurglow();
    virtual ~QV_Murmurglow();

    void initScene();
    void loadTexture(const wchar_t* path, int index);
    void buildBarGeometry();

    void startRipple();
    void updateWaveRing();
    void updateBandRings();
    void drawFrame();
    void drawBars();
    void drawLevelCircle();

    void createOverlay();

    void enumerateCameras();
    void switchCamera();
    void rebuildCameraTexture();
    void drawCameraPanel();
    void printStatus();

    std::atomic<bool> musicMode{};        // false call mode; written by the "x" key
    int32_t frameCounter{};               // frames completed (main)
    QV_MicObtainer mic{};                 // sound capture (main)
    QV_MicAnalyzer analyzer{};            // analysis state (main)
    int32_t backgroundColour[3]{};        // clear and key colour, 0..255 each
    float circleScale{};                  // level circle size, ripple base, bar distance
    float waveRadius{};                   // waveform ring radius
    int32_t barPeak[10]{};                // held peak per bar, segments (main)
    int32_t barLevel[10]{};               // lit segments per bar this frame, 0..12
    int32_t barHold[10]{};                // frames towards the next peak fall
    Ripple ripples[50]{};                 // ripple slots (main)
    bool mirrored{};                      // projection mirrored left to right
    float ringSineTable[kRingVertices]{}; // sine, period 160 entries
    GLName textures[3]{};                 // circle front, circle back, ripple
    uint8_t textureLoadBuffer[1048576]{}; // one raw 512x512 RGBA texture file
    float quadPositions[6][3]{};          // unit quad, two triangles
    float quadTexCoords[6][2]{};
    GLName quadPositionBuffer{};
    GLName quadTexCoordBuffer{};
    float segmentOutline[4][3]{}; // outline square of one bar segment
    float segmentFillColours[12][6][4]{};
    float segmentOutlineColours[12][4][4]{};
    GLName segmentOutlineBuffer{};
    GLName segmentFillColourBuffers[12]{};
    GLName segmentOutlineColourBuffers[12]{};
    float bandRingPositions[kBandRings][kRingVertices][3]{}; // y rewritten every frame
    float bandRingColours[kBandRings][kRingVertices][4]{};   // alpha rewritten every frame
    GLName bandRingPositionBuffers[kBandRings]{};
    GLName bandRingColourBuffers[kBandRings]{};
    float wavePositions[kRingVertices][3]{}; // y rewritten every frame
    float waveColours[kRingVertices][4]{};
    GLName wavePositionBuffer{};
    GLName waveColourBuffer{};
    bool cameraPanelShown{};                // written by the "v" key (main)
    std::atomic<bool> cameraTextureStale{}; // set by the worker, cleared by main
    std::mutex pictureMutex{};              // guards picture and the panel sizes
    std::atomic<int32_t> actualWidth{};     // size the open camera reports (worker)
    std::atomic<int32_t> actualHeight{};
    int32_t panelWidth{}; // picture and texture size, pixels
    int32_t panelHeight{};
    int32_t resizeWidth{}; // size each frame is scaled to
    int32_t resizeHeight{};
    std::atomic<bool> cameraActive{}; // camera open and its texture built
    cv::VideoCapture cameraCapture{}; // current camera (worker)
    cv::Mat cameraFrame{};            // last frame, scaled to the panel (worker)
    uint8_t* picture{};               // RGBA panel picture, owned
    GLName cameraTexture{};           // rectangle texture of the picture
    float panelTexCoords[6][2]{};     // texel coordinates of the panel
    GLName panelTexCoordBuffer{};
    cv::Mat* greyImage{};                  // 8-bit grey image of the panel size, owned
    int32_t greyHistogram[256]{};          // histogram, then its running sum (worker)
    std::vector<CameraEntry> cameras{};    // listed cameras, filled before the worker
    std::atomic<int32_t> currentCamera{};  // camera last opened or tried; -1 none
    std::atomic<int32_t> selectedCamera{}; // requested camera; -1 none (keys)
    GLWindowSource glWindowDC{};           // the GL window, source of the overlay copy
    char overlayClassName[21]{};           // overlay window class and title
    bool overlayShown{};                   // written by the "c" key (main)
    OverlayWindow* overlayWindow{};        // null when no window was made
    OverlaySurface* overlayDC{};           // off-screen picture of the overlay
    OverlayBitmap* overlayBitmap{};        // its pixel memory
    OverlayBlend overlayBlend{};           // blend of the presented picture
    uint8_t* overlayBits{};                // 480x270 BGRA pixels, bottom row first
    OverlayBitmapHeader overlayHeader{};   // header the bitmap is made from
};

extern QV_Murmurglow* currentDisplay;
extern QV_Murmurglow* mainDisplay;
extern std::thread* cameraThread;
extern std::atomic<bool> stopCamera;

void setUpApplication();
void onClose();
// Ends the run with a failure when the X display goes away; does not return.
void onDisplayLost(const char* displayName);
void onDisplay();
void onTimer(int value);
void onKeyUp(unsigned char key, int x, int y);
void onSpecialKey(int key, int x, int y);
void renderFrame();
void updateOverlay();
void overlayWindowProc(OverlayWindow* window, const OverlayEvent& event);
void cameraWorker();
void processCameraFrame();
// The frame step after the read, on the frame in cameraFrame; and its last part, the
// picture written from greyImage under pictureMutex (apart for tests and benchmarks).
void processFrameToPicture(QV_Murmurglow& d);
void writeCameraPicture(QV_Murmurglow& d);
void applyViewpoint();
