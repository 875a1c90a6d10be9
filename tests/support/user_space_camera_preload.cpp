// A user-space V4L2 camera, loaded with LD_PRELOAD (or linked into a test): the nodes
// /dev/videoN that the description files named by MURMURGLOW_V4L2_DEVICES give answer
// open, ioctl, mmap, poll/select and the /dev walk as a V4L2 driver does, and stream a
// pattern with the frame number (tests/support/camera_pattern.h). Format: README.md here.
// Needs glibc (dlsym RTLD_NEXT), eventfd, memfd and OpenCV's core and imgcodecs.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/camera_pattern.h"

// The entry points of glibc before 2.33, which its headers no longer declare.
extern "C" {
int __xstat(int version, const char* path, struct stat* st);
int __xstat64(int version, const char* path, struct stat64* st);
int __lxstat(int version, const char* path, struct stat* st);
int __lxstat64(int version, const char* path, struct stat64* st);
int __fxstat(int version, int fd, struct stat* st);
int __fxstat64(int version, int fd, struct stat64* st);
// The fortified forms of open and openat, which take no mode argument; defining them here catches
// opens that bypass the plain names.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
}

namespace {

// Returns the definition that the dynamic linker finds after this library in its search order,
// cast to the caller's function type F.
template <typename F> F nextSymbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The next definition of a call this library also defines: libc's, or a sanitizer's.
#define REAL(name)                                                                                 \
    static auto real = nextSymbol<decltype(&::name)>(#name);                                       \
    (void)real

// Set by a description's behaviour line. Busy makes S_FMT, REQBUFS and STREAMON fail with EBUSY;
// RefuseOpen makes open fail; StopAfter and VanishAfter act once frameLimit frames have been
// delivered; Slow sends one frame a second whatever the rate.
enum class Behaviour { Normal, Busy, RefuseOpen, StopAfter, VanishAfter, Slow };
// Discrete is a single size; Stepwise and Continuous are ranges from width x height up to maxWidth
// x maxHeight, and Continuous moves in steps of 1.
enum class SizeKind { Discrete, Stepwise, Continuous };

struct FrameSize {
    SizeKind kind = SizeKind::Discrete;
    uint32_t width = 0, height = 0;         // discrete, or the range's smallest
    uint32_t maxWidth = 0, maxHeight = 0;   // ranges
    uint32_t stepWidth = 1, stepHeight = 1; // stepwise
    std::vector<uint32_t> rates;            // frames a second, as offered
};

struct Format {
    uint32_t fourcc = 0;
    std::vector<FrameSize> sizes;
    bool trailingBytes = false; // bytes after the end marker
    bool truncated = false;     // every third frame cut short
    bool noHuffman = false;     // no DHT segment, as UVC cameras send
};

// One device block of a description file. The defaults hold for every line the block leaves out: a
// single-planar capture node named Camera from the uvcvideo driver, with no bus.
struct DeviceInfo {
    int number = -1;
    std::string card = "Camera";
    std::string driver = "uvcvideo";
    std::string bus;
    uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    Behaviour behaviour = Behaviour::Normal;
    // Frames delivered before a stop-after or vanish-after device acts, taken from the number
    // after the behaviour name.
    int frameLimit = 0;
    std::vector<Format> formats;
};

// The one buffer type a node answers to, from its caps. Single-planar capture wins when both
// capture bits are set, and a node with neither is treated as metadata.
uint32_t bufferType(const DeviceInfo& d) {
    if (d.deviceCaps & V4L2_CAP_VIDEO_CAPTURE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (d.deviceCaps & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    return V4L2_BUF_TYPE_META_CAPTURE;
}

// Packs the first four characters of a code and pads short ones with spaces, so "MJPG" gives
// V4L2_PIX_FMT_MJPEG and "YUYV" gives V4L2_PIX_FMT_YUYV. Characters past the fourth are dropped.
uint32_t fourccOf(const std::string& s) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < s.size(); ++i)
        c[i] = s[i];
    return v4l2_fourcc(c[0], c[1], c[2], c[3]);
}

// Errors in a description go to stderr and parsing goes on with the next line, so one bad line
// does not stop the other lines from loading.
void complain(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "user-space camera: %s: %s\n", where.c_str(), what.c_str());
}

// Reads the rest of a size line as frame rates and skips the word fps, so "30 15 fps" gives {30,
// 15}. A line with no rates gets {30}. A word that does not start with a digit becomes 0, because
// strtoul stops at the first non-digit.
std::vector<uint32_t> readRates(std::istringstream& in) {
    std::vector<uint32_t> rates;
    std::string word;
    while (in >> word) {
        if (word == "fps")
            continue;
        rates.push_back(static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10)));
    }
    if (rates.empty())
        rates.push_back(30);
    return rates;
}

// Read with the real calls: this runs under the library's lock, which the interposed
// read and close would take again.
bool readWholeFile(const std::string& path, std::string& text) {
    // The three real calls are looked up once, on the first read, and then kept in statics.
    static auto realOpen = nextSymbol<int (*)(const char*, int, ...)>("open");
    static auto realRead = nextSymbol<ssize_t (*)(int, void*, size_t)>("read");
    static auto realClose = nextSymbol<int (*)(int)>("close");
    const int fd = realOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[4096];
    ssize_t n;
    while ((n = realRead(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    realClose(fd);
    // True only when the loop ended at end of file. A read error leaves n at -1, so a partly read
    // file counts as unreadable.
    return n == 0;
}

// Appends a DeviceInfo for each device line. The lines that follow fill in the latest device and
// its latest format. A key before any device line, or a size before any format line, is reported
// and skipped. Everything after a # is ignored.
void parseFile(const std::string& path, std::vector<DeviceInfo>& devices) {
    std::string text;
    if (!readWholeFile(path, text)) {
        complain(path, "cannot read");
        return;
    }
    std::istringstream file(text);
    DeviceInfo* device = nullptr;
    Format* format = nullptr;
    int lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
        ++lineNumber;
        const std::string where = path + ":" + std::to_string(lineNumber);
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        std::string rest;
        // rest is the line after the key without its leading blanks. Trailing blanks and a
        // carriage return are cut too, so a file with CRLF line endings gives the same names.
        std::getline(in >> std::ws, rest);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
            rest.pop_back();
        std::istringstream args(rest);
        if (key == "device") {
            devices.emplace_back();
            // A device line opens a new block, and the format pointer is reset so that size lines
            // cannot attach to a format of the previous device.
            device = &devices.back();
            format = nullptr;
            args >> device->number;
            continue;
        }
        if (device == nullptr) {
            complain(where, "'" + key + "' before any 'device'");
            continue;
        }
        if (key == "card") {
            device->card = rest;
        } else if (key == "driver") {
            device->driver = rest;
        } else if (key == "bus") {
            device->bus = rest;
        } else if (key == "node") {
            // An unknown kind keeps the caps the device had before. Every node line, known kind or
            // not, adds EXT_PIX_FORMAT.
            if (rest == "capture")
                device->deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            else if (rest == "metadata")
                device->deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
            else if (rest == "capture-mplane")
                device->deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
            else
                complain(where, "unknown node kind '" + rest + "'");
            device->deviceCaps |= V4L2_CAP_EXT_PIX_FORMAT;
        } else if (key == "behaviour") {
            std::string name;
            args >> name;
            if (name == "normal")
                device->behaviour = Behaviour::Normal;
            else if (name == "busy")
                device->behaviour = Behaviour::Busy;
            else if (name == "refuse-open")
                device->behaviour = Behaviour::RefuseOpen;
            else if (name == "stop-after")
                device->behaviour = Behaviour::StopAfter;
            else if (name == "vanish-after")
                device->behaviour = Behaviour::VanishAfter;
            else if (name == "slow")
                device->behaviour = Behaviour::Slow;
            else
                complain(where, "unknown behaviour '" + name + "'");
            // The limit is the number after the name, as in "behaviour stop-after 5". It is read
            // for every behaviour, but produce uses it only for stop-after and vanish-after.
            args >> device->frameLimit;
        } else if (key == "format") {
            device->formats.emplace_back();
            format = &device->formats.back();
            std::string code, word;
            args >> code;
            // Quirk words after the code apply to this format only; sizes on the following lines
            // attach to it until the next format or device line.
            format->fourcc = fourccOf(code);
            while (args >> word) {
                if (word == "trailing-bytes")
                    format->trailingBytes = true;
                else if (word == "truncated")
                    format->truncated = true;
                else if (word == "no-huffman")
                    format->noHuffman = true;
                else
                    complain(where, "unknown quirk '" + word + "'");
            }
        } else if (key == "size" || key == "stepwise" || key == "continuous") {
            if (format == nullptr) {
                complain(where, "'" + key + "' before any 'format'");
                continue;
            }
            FrameSize size;
            // "size W H" gives one discrete size. "stepwise W H MAXW MAXH SW SH" and "continuous W
            // H MAXW MAXH" give ranges. What the line holds after those numbers is the rate list.
            if (key == "size") {
                args >> size.width >> size.height;
            } else {
                size.kind = key == "stepwise" ? SizeKind::Stepwise : SizeKind::Continuous;
                args >> size.width >> size.height >> size.maxWidth >> size.maxHeight;
                if (key == "stepwise")
                    args >> size.stepWidth >> size.stepHeight;
            }
            size.rates = readRates(args);
            format->sizes.push_back(size);
        } else {
            complain(where, "unknown key '" + key + "'");
        }
    }
}

// The error convention of the calls this library stands in for: set errno and return -1.
int fail(int error) {
    errno = error;
    return -1;
}

// One line for each open, stream start, stall and vanish, to the file MURMURGLOW_V4L2_LOG
// names, so that a test can tell which node a program opened, how it set it up and when
// a device stopped delivering.
void logEvent(const std::string& line) {
    // The variable is read for each event, so a test can point later events at a new log. When no
    // log is named, events are dropped.
    const char* path = std::getenv("MURMURGLOW_V4L2_LOG");
    if (path == nullptr || *path == '\0')
        return;
    static auto realOpen = nextSymbol<int (*)(const char*, int, ...)>("open");
    static auto realWrite = nextSymbol<ssize_t (*)(int, const void*, size_t)>("write");
    static auto realClose = nextSymbol<int (*)(int)>("close");
    // The log is opened in append mode and closed again for each line, so each line goes out as
    // one append write and no descriptor stays open between events.
    const int fd = realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)realWrite(fd, text.data(), text.size());
    realClose(fd);
}

// The inverse of fourccOf, low byte first, so V4L2_PIX_FMT_YUYV prints as YUYV in the stream
// event.
std::string fourccText(uint32_t fourcc) {
    return {char(fourcc & 0xFF), char((fourcc >> 8) & 0xFF), char((fourcc >> 16) & 0xFF),
            char((fourcc >> 24) & 0xFF)};
}

// The state of one mmap buffer. queued is set while its index waits in queue for the producer.
// done is set while it waits in doneQueue for DQBUF. Neither is set while the program holds the
// buffer.
struct Buffer {
    uint32_t bytesUsed = 0;
    uint32_t sequence = 0;
    timeval timestamp{};
    bool queued = false;
    bool done = false;
};

struct OpenFile;

// What the node keeps across opens: its description, current format and frame rate,
// and whether it has vanished.
struct Node {
    DeviceInfo info;
    uint32_t capabilities = 0; // every node of the card, as QUERYCAP reports them
    uint32_t pixelFormat = 0;
    uint32_t width = 0, height = 0;
    uint32_t rate = 30;
    bool vanished = false;
    OpenFile* owner = nullptr; // the open file that holds the buffers
};

// One open of a node. fd is an eventfd that stands in for the device descriptor. The producer adds
// one to it per finished frame, so poll and select on it become ready as on a real node, and DQBUF
// takes one back. Every field is read and written under lock().
struct OpenFile {
    int fd = -1;
    bool nonBlocking = false;
    std::shared_ptr<Node> node;
    int memfd = -1;
    uint8_t* memory = nullptr; // our own mapping of all buffers
    // bufferLength rounded up to whole pages, so each buffer starts at a page-aligned offset that
    // mmap accepts.
    size_t bufferStride = 0;
    uint32_t bufferLength = 0;
    std::vector<Buffer> buffers;
    std::deque<uint32_t> queue;
    std::deque<uint32_t> doneQueue;
    bool streaming = false;
    std::thread producer;
    std::condition_variable wake;
    // Set by stopStreaming and seen by produce through wake, so the thread ends without waiting
    // out the rest of its period.
    bool stopProducer = false;
};

// One lock for all tables and every OpenFile; producer threads take it too. It is released only
// around encoding a frame, the blocking poll in DQBUF and the join of a producer.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
// Starts empty, so the table is first built when the variable first holds a non-empty value.
std::string loadedFrom;                         // the variable's value the table is from
std::map<int, std::shared_ptr<Node>>& nodes() { // by node number
    static std::map<int, std::shared_ptr<Node>> table;
    return table;
}
std::map<int, std::unique_ptr<OpenFile>>& files() { // by descriptor
    static std::map<int, std::unique_ptr<OpenFile>> table;
    return table;
}

// Only YUYV has a line length, two bytes a pixel. MJPEG and metadata report 0, as compressed
// formats do.
uint32_t bytesPerLine(uint32_t fourcc, uint32_t width) {
    return fourcc == V4L2_PIX_FMT_YUYV ? width * 2 : 0;
}
// Example: YUYV at 640x480 gives 640 * 480 * 2 = 614400 bytes.
uint32_t imageSize(uint32_t fourcc, uint32_t width, uint32_t height) {
    if (fourcc == V4L2_META_FMT_UVC)
        return 16384;
    return width * height * 2; // YUYV exactly; room for any MJPEG frame of the size
}

// Clamps target into [minimum, maximum] and rounds it to the nearest point minimum + k * step. A
// tie, or a next step past maximum, rounds down. Example: target 100, minimum 16, maximum 1920,
// step 8: below = 16 + 84 / 8 * 8 = 96, the remainder 4 gives 4 * 2 = 8, which is not above 8, so
// 96. A step of 0 counts as 1.
uint32_t nearestStep(uint32_t target, uint32_t minimum, uint32_t maximum, uint32_t step) {
    step = std::max<uint32_t>(step, 1);
    const uint32_t clamped = std::min(std::max(target, minimum), maximum);
    const uint32_t below = minimum + (clamped - minimum) / step * step;
    return (clamped - below) * 2 > step && below + step <= maximum ? below + step : below;
}

// Returns the first format with this code, or null when the device has none.
const Format* findFormat(const DeviceInfo& d, uint32_t fourcc) {
    for (const Format& f : d.formats)
        if (f.fourcc == fourcc)
            return &f;
    return nullptr;
}

// The size a driver settles on for a request: the nearest it offers.
void nearestSize(const Format& f, uint32_t& width, uint32_t& height, const FrameSize** chosen) {
    // The distance is |dw| + |dh| after each range has been snapped, and the first size with the
    // smallest distance wins. Example: sizes 640x480 and 1280x720 with a request of 1000x600 give
    // distances 480 and 400, so 1280x720. A format with no sizes leaves width and height as asked
    // and does not write chosen.
    uint64_t best = UINT64_MAX;
    uint32_t bw = width, bh = height;
    for (const FrameSize& s : f.sizes) {
        uint32_t w = s.width, h = s.height;
        if (s.kind != SizeKind::Discrete) {
            const bool stepwise = s.kind == SizeKind::Stepwise;
            w = nearestStep(width, s.width, s.maxWidth, stepwise ? s.stepWidth : 1);
            h = nearestStep(height, s.height, s.maxHeight, stepwise ? s.stepHeight : 1);
        }
        const uint64_t distance = static_cast<uint64_t>(std::llabs(int64_t(w) - width)) +
                                  static_cast<uint64_t>(std::llabs(int64_t(h) - height));
        if (distance < best) {
            best = distance;
            bw = w;
            bh = h;
            if (chosen)
                *chosen = &s;
        }
    }
    width = bw;
    height = bh;
}

// Takes the rates of the size that the node's current size snaps to and picks the one closest to
// n.rate; a tie keeps the earlier one. Example: rates {30, 15} and rate 20 give distances 10 and
// 5, so 15. The result is 30 when the format or its rates are missing.
uint32_t nearestRate(const Node& n) {
    const Format* f = findFormat(n.info, n.pixelFormat);
    if (f == nullptr)
        return 30;
    uint32_t w = n.width, h = n.height;
    const FrameSize* s = nullptr;
    nearestSize(*f, w, h, &s);
    if (s == nullptr || s->rates.empty())
        return 30;
    uint32_t best = s->rates.front();
    for (uint32_t r : s->rates)
        if (std::labs(long(r) - long(n.rate)) < std::labs(long(best) - long(n.rate)))
            best = r;
    return best;
}

// Re-reads the descriptions when the variable changed, so that a test can describe new
// devices without starting a new process. Nodes of the old table that are still open
// keep their state.
void refreshTable() {
    const char* value = std::getenv("MURMURGLOW_V4L2_DEVICES");
    const std::string current = value != nullptr ? value : "";
    if (current == loadedFrom)
        return;
    loadedFrom = current;
    nodes().clear();
    std::vector<DeviceInfo> devices;
    std::stringstream list(current);
    // The variable is a colon-separated list of files, read in order. A later device with the same
    // number replaces the earlier one in the table.
    for (std::string path; std::getline(list, path, ':');)
        if (!path.empty())
            parseFile(path, devices);
    // Nodes that share a bus string are one card. QUERYCAP's capabilities field is the union of
    // their device caps, so a capture node and a metadata node on one bus each report both. A node
    // with no bus is keyed by its own number and stands alone.
    std::map<std::string, uint32_t> cardCaps;
    for (const DeviceInfo& d : devices)
        cardCaps[d.bus.empty() ? std::to_string(d.number) : d.bus] |= d.deviceCaps;
    for (const DeviceInfo& d : devices) {
        auto node = std::make_shared<Node>();
        node->info = d;
        node->capabilities =
            cardCaps[d.bus.empty() ? std::to_string(d.number) : d.bus] | V4L2_CAP_DEVICE_CAPS;
        // The starting format is the first one listed, at the size nearest 640x480 and the offered
        // rate nearest 30. A device with no formats, or whose first format has no sizes, keeps
        // pixelFormat 0 at 0x0.
        if (!d.formats.empty() && !d.formats.front().sizes.empty()) {
            const Format& f = d.formats.front();
            node->pixelFormat = f.fourcc;
            node->width = 640;
            node->height = 480;
            nearestSize(f, node->width, node->height, nullptr);
            node->rate = nearestRate(*node);
        }
        nodes()[d.number] = node;
    }
}

// Descriptions count as loaded only while the variable is set and non-empty; otherwise every path
// and descriptor goes to the real calls.
bool active() {
    const char* value = std::getenv("MURMURGLOW_V4L2_DEVICES");
    return value != nullptr && *value != '\0';
}

// The node number of "/dev/videoN" (the kernel's spelling only), or -1.
int videoNodeNumber(const char* path) {
    // Only the exact form counts: "/dev/video" followed by decimal digits with no leading zero. So
    // /dev/video0 gives 0, while /dev/video00, /dev/video1a and /dev/video/ give -1. The check
    // against 100000000 stops before the value can outgrow an int.
    if (path == nullptr || std::strncmp(path, "/dev/video", 10) != 0)
        return -1;
    const char* digits = path + 10;
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0'))
        return -1;
    long n = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000000)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return static_cast<int>(n);
}

// Is path one of the nodes this library answers for? With descriptions loaded, every
// /dev/videoN is ours: those not described (or vanished) do not exist, so the machine's
// own cameras stay out of the tests.
enum class PathKind { NotOurs, Missing, Node };
// The cheap path and environment checks come before the lock, so calls on other paths never wait
// for it. The function takes the lock itself and must not be called with it held.
PathKind classify(const char* path, std::shared_ptr<Node>* node) {
    const int number = videoNodeNumber(path);
    if (number < 0 || !active())
        return PathKind::NotOurs;
    std::lock_guard<std::mutex> hold(lock());
    refreshTable();
    auto found = nodes().find(number);
    if (found == nodes().end() || found->second->vanished)
        return PathKind::Missing;
    if (node != nullptr)
        *node = found->second;
    return PathKind::Node;
}

// Makes the node look like a V4L2 character device: major 81 is the video4linux major, the minor
// is the node number, and the inode is the same one readdir reports for the name.
void fillStat(struct stat* st, int number) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(81, static_cast<unsigned>(number));
    st->st_dev = makedev(0, 5);
    st->st_ino = 100000 + static_cast<ino_t>(number);
    st->st_nlink = 1;
    st->st_blksize = 4096;
}

// The caller holds the lock. Null means the descriptor is not one of this library's nodes.
OpenFile* fileFor(int fd) {
    auto found = files().find(fd);
    return found == files().end() ? nullptr : found->second.get();
}

// For YUYV every pixel of the grey pattern is followed by a chroma byte of 128, giving width *
// height * 2 bytes. Any other format is a JPEG at quality 90 made from a three-channel copy of the
// pattern.
std::vector<uint8_t> encodePattern(const Node& node, const Format& format, uint32_t sequence) {
    const cv::Mat grey =
        drawCameraPattern(static_cast<int>(node.width), static_cast<int>(node.height), sequence);
    std::vector<uint8_t> bytes;
    if (format.fourcc == V4L2_PIX_FMT_YUYV) {
        bytes.resize(static_cast<size_t>(node.width) * node.height * 2);
        uint8_t* out = bytes.data();
        for (int y = 0; y < grey.rows; ++y) {
            const uint8_t* row = grey.ptr<uint8_t>(y);
            for (int x = 0; x < grey.cols; ++x) {
                *out++ = row[x];
                *out++ = 128; // no colour: U and V at their middle
            }
        }
        return bytes;
    }
    cv::Mat bgr;
    cv::Mat channels[] = {grey, grey, grey};
    cv::merge(channels, 3, bgr);
    cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    return bytes;
}

// The frame as the device sends it. The pattern repeats every 256 frames, so a stream
// keeps its encodings and a fast device is not held back by its own encoder.
std::vector<uint8_t> encodeFrame(const Node& node, const Format& format, uint32_t sequence,
                                 std::vector<std::vector<uint8_t>>& cache) {
    // A cache slot is chosen by sequence modulo the cache size, and an empty slot has not been
    // encoded yet. The quirks below change a copy, so the cached bytes stay plain.
    std::vector<uint8_t>& cached = cache[sequence % cache.size()];
    if (cached.empty())
        cached = encodePattern(node, format, sequence);
    std::vector<uint8_t> bytes = cached;
    if (format.fourcc != V4L2_PIX_FMT_MJPEG)
        return bytes;
    if (format.noHuffman) {
        // Drop every DHT segment (FF C4) before the scan, as UVC cameras do; decoders
        // then use the standard tables, which are what the encoder used.
        std::vector<uint8_t> stripped(bytes.begin(), bytes.begin() + 2);
        size_t i = 2;
        // Walks the marker segments after SOI (the first two bytes, kept as they are) and copies
        // each one whose marker is not FF C4. A segment's length field counts itself but not its
        // two marker bytes, hence the +2. The walk stops at SOS (FF DA); the scan and everything
        // after it are copied unchanged.
        while (i + 4 <= bytes.size() && bytes[i] == 0xFF && bytes[i + 1] != 0xDA) {
            const size_t length = (size_t(bytes[i + 2]) << 8 | bytes[i + 3]) + 2;
            if (bytes[i + 1] != 0xC4)
                stripped.insert(stripped.end(), bytes.begin() + i, bytes.begin() + i + length);
            i += length;
        }
        stripped.insert(stripped.end(), bytes.begin() + i, bytes.end());
        bytes.swap(stripped);
    }
    // Frames 2, 5, 8 and so on are cut: three fifths of the bytes are kept, then an end marker is
    // added. Example: a frame of 10000 bytes keeps 6000 and sends 6002.
    if (format.truncated && sequence % 3 == 2) {
        // The tail of the frame is lost on the bus; the camera still closes it.
        bytes.resize(bytes.size() * 3 / 5);
        bytes.push_back(0xFF);
        bytes.push_back(0xD9);
    }
    // One hundred zero bytes follow the end marker, added after any cut.
    if (format.trailingBytes)
        bytes.insert(bytes.end(), 100, 0);
    return bytes;
}

// Adds count to the eventfd with the real write. The descriptor is in semaphore mode, so each read
// in DQBUF takes back exactly one.
void raiseReady(int fd, uint64_t count) {
    REAL(write);
    real(fd, &count, sizeof count);
}

// Runs on its own thread from STREAMON until stopStreaming sets stopProducer, holding the lock
// except while it encodes and copies a frame. Each deadline is one period after the last deadline,
// not after the work, so encoding time does not lower the rate. Example: rate 30 gives a period of
// 1000000 / 30 = 33333 microseconds; slow devices use one second.
void produce(OpenFile* file) {
    std::unique_lock<std::mutex> hold(lock());
    const Node& node = *file->node;
    // The format and the period are fixed when the thread starts, so a rate set by S_PARM during
    // streaming takes effect at the next STREAMON.
    const Format* format = findFormat(node.info, node.pixelFormat);
    const bool slow = node.info.behaviour == Behaviour::Slow;
    const auto period =
        std::chrono::microseconds(slow ? 1000000 : 1000000 / std::max<uint32_t>(node.rate, 1));
    auto next = std::chrono::steady_clock::now() + period;
    uint32_t sequence = 0;
    int delivered = 0;
    bool stalled = false;
    const std::string nodeName = "/dev/video" + std::to_string(node.info.number);
    std::vector<std::vector<uint8_t>> cache(256);
    while (!file->stopProducer) {
        // wait_until returns true only when stopProducer was set, which ends the loop at once; a
        // timeout falls through and makes the next frame.
        if (file->wake.wait_until(hold, next, [&] { return file->stopProducer; }))
            break;
        next += period;
        // A stop-after device keeps its thread and eventfd but sends nothing more, and logs the
        // stall only once. Queued buffers stay queued, so DQBUF blocks or gets EAGAIN.
        if (node.info.behaviour == Behaviour::StopAfter && delivered >= node.info.frameLimit) {
            if (!stalled)
                logEvent("stall " + nodeName);
            stalled = true;
            continue;
        }
        if (node.info.behaviour == Behaviour::VanishAfter && delivered >= node.info.frameLimit) {
            // Marks the shared Node, so later opens and stats of the path fail with ENOENT, and
            // every ioctl on files already open fails with ENODEV.
            file->node->vanished = true;
            raiseReady(file->fd, 1u << 30); // wakes every select and poll; DQBUF then fails
            logEvent("vanish " + nodeName);
            break;
        }
        // The sequence moves on at every tick, delivered or not, so dropped frames leave gaps in
        // buffer sequence numbers as on a real device.
        const uint32_t thisFrame = sequence++;
        if (file->queue.empty() || format == nullptr)
            continue; // no buffer to fill: the frame is dropped, as a driver does
        const uint32_t index = file->queue.front();
        file->queue.pop_front();
        // The index has left queue and queued is still set, so QBUF refuses this buffer while the
        // lock is released; other ioctls on the file can run during the encoding.
        hold.unlock();
        const std::vector<uint8_t> bytes = encodeFrame(node, *format, thisFrame, cache);
        // A frame longer than the buffer is cut to bufferLength.
        const uint32_t used =
            static_cast<uint32_t>(std::min<size_t>(bytes.size(), file->bufferLength));
        std::memcpy(file->memory + index * file->bufferStride, bytes.data(), used);
        hold.lock();
        Buffer& b = file->buffers[index];
        b.queued = false;
        b.done = true;
        b.bytesUsed = used;
        b.sequence = thisFrame;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Monotonic time in microseconds, which matches the TIMESTAMP_MONOTONIC flag that
        // describeBuffer reports.
        b.timestamp = {now.tv_sec, now.tv_nsec / 1000};
        file->doneQueue.push_back(index);
        ++delivered;
        // Signals after the buffer is in doneQueue, so a program woken by poll always finds a
        // frame there to dequeue.
        raiseReady(file->fd, 1);
    }
}

// The descriptor is a non-blocking semaphore eventfd, so each read takes one and a count of n is
// emptied by n reads, the last of which fails with EAGAIN.
void drainSignals(int fd) {
    REAL(read);
    uint64_t value;
    while (real(fd, &value, sizeof value) == sizeof value) {
    }
}

// Stops the producer; called with the lock held, which it lets go while it joins. The
// readiness count is cleared for a stream that goes on being used, not on close: after
// a vanish it is too large to count down.
void stopStreaming(OpenFile* file, std::unique_lock<std::mutex>& hold, bool closing = false) {
    // The thread is moved out before the lock is released, so a second stopStreaming in the
    // meantime finds it not joinable and does not join it too. The lock has to be released for the
    // join, because produce waits for it.
    if (file->producer.joinable()) {
        file->stopProducer = true;
        file->wake.notify_all();
        std::thread producer = std::move(file->producer);
        hold.unlock();
        producer.join();
        hold.lock();
    }
    // After a stop every buffer belongs to the program again, and STREAMON can start a new thread.
    file->stopProducer = false;
    file->streaming = false;
    file->queue.clear();
    file->doneQueue.clear();
    for (Buffer& b : file->buffers)
        b.queued = b.done = false;
    if (!closing)
        drainSignals(file->fd);
}

// Unmaps this library's own view and closes the memfd. Mappings the program made stay valid, since
// a mapping holds its own reference to the memfd. Ownership is cleared only if this file held it,
// so another open can then use REQBUFS and S_FMT.
void freeBuffers(OpenFile* file) {
    if (file->memory != nullptr)
        munmap(file->memory, file->bufferStride * file->buffers.size());
    if (file->memfd >= 0) {
        REAL(close);
        real(file->memfd);
    }
    file->memory = nullptr;
    file->memfd = -1;
    file->buffers.clear();
    if (file->node->owner == file)
        file->node->owner = nullptr;
}

// Keeps only the caller's type and fills in the rest. m.offset is what the program passes to mmap,
// index * bufferStride; example: a stride of 614400 puts buffer 2 at 1228800.
void describeBuffer(const OpenFile* file, uint32_t index, v4l2_buffer* out) {
    const Buffer& b = file->buffers[index];
    const uint32_t type = out->type;
    std::memset(out, 0, sizeof *out);
    out->index = index;
    out->type = type;
    out->memory = V4L2_MEMORY_MMAP;
    out->length = file->bufferLength;
    out->m.offset = static_cast<uint32_t>(index * file->bufferStride);
    out->bytesused = b.bytesUsed;
    out->sequence = b.sequence;
    out->timestamp = b.timestamp;
    out->field = V4L2_FIELD_NONE;
    out->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
                 (b.queued ? V4L2_BUF_FLAG_QUEUED : 0) | (b.done ? V4L2_BUF_FLAG_DONE : 0);
}

// The reply for a single-planar node, from the node's current or wanted format.
void fillPixFormat(const Node& n, v4l2_pix_format& pix) {
    pix.width = n.width;
    pix.height = n.height;
    pix.pixelformat = n.pixelFormat;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = bytesPerLine(n.pixelFormat, n.width);
    pix.sizeimage = imageSize(n.pixelFormat, n.width, n.height);
    pix.colorspace =
        n.pixelFormat == V4L2_PIX_FMT_MJPEG ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
    pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
}

// Handles G_FMT, S_FMT and TRY_FMT. TRY_FMT and S_FMT report the format and the nearest size the
// node would use. Only S_FMT stores them in the Node, and it then refits the rate to the new size.
int formatIoctl(OpenFile* file, unsigned long request, v4l2_format* f) {
    Node& n = *file->node;
    if (f->type != bufferType(n.info))
        return fail(EINVAL);
    if (f->type == V4L2_BUF_TYPE_META_CAPTURE) {
        f->fmt.meta.dataformat = V4L2_META_FMT_UVC;
        f->fmt.meta.buffersize = imageSize(V4L2_META_FMT_UVC, 0, 0);
        return 0;
    }
    if (f->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        v4l2_pix_format_mplane& mp = f->fmt.pix_mp;
        // For multi-planar nodes G_FMT, and any request with a format the node lacks, report the
        // current format. Otherwise the size is snapped, and S_FMT stores it.
        if (request == VIDIOC_G_FMT || findFormat(n.info, mp.pixelformat) == nullptr) {
            mp.pixelformat = n.pixelFormat;
            mp.width = n.width;
            mp.height = n.height;
        } else {
            uint32_t width = mp.width, height = mp.height;
            nearestSize(*findFormat(n.info, mp.pixelformat), width, height, nullptr);
            mp.width = width;
            mp.height = height;
            if (request == VIDIOC_S_FMT) {
                n.pixelFormat = mp.pixelformat;
                n.width = mp.width;
                n.height = mp.height;
            }
        }
        mp.field = V4L2_FIELD_NONE;
        mp.num_planes = 1;
        mp.plane_fmt[0].bytesperline = bytesPerLine(mp.pixelformat, mp.width);
        mp.plane_fmt[0].sizeimage = imageSize(mp.pixelformat, mp.width, mp.height);
        return 0;
    }
    if (request == VIDIOC_G_FMT) {
        fillPixFormat(n, f->fmt.pix);
        return 0;
    }
    if (request == VIDIOC_S_FMT && n.info.behaviour == Behaviour::Busy) {
        logEvent("busy /dev/video" + std::to_string(n.info.number));
        return fail(EBUSY);
    }
    // S_FMT is refused while another open holds buffers, or while this open streams or has
    // buffers, as a driver does; TRY_FMT gets the same answer as always.
    if (request == VIDIOC_S_FMT &&
        ((n.owner != nullptr && n.owner != file) || file->streaming || !file->buffers.empty()))
        return fail(EBUSY);
    // A copy of the node holds the wanted format, so TRY_FMT can fill the reply without changing
    // the node.
    Node wanted = n;
    const Format* format = findFormat(n.info, f->fmt.pix.pixelformat);
    if (format == nullptr)
        format = &n.info.formats.front(); // drivers fall back to a format they have
    wanted.pixelFormat = format->fourcc;
    wanted.width = f->fmt.pix.width;
    wanted.height = f->fmt.pix.height;
    nearestSize(*format, wanted.width, wanted.height, nullptr);
    // The struct is cleared first, so no field the caller sent comes back in the reply.
    std::memset(&f->fmt.pix, 0, sizeof f->fmt.pix);
    fillPixFormat(wanted, f->fmt.pix);
    if (request == VIDIOC_S_FMT) {
        n.pixelFormat = wanted.pixelFormat;
        n.width = wanted.width;
        n.height = wanted.height;
        n.rate = nearestRate(n);
    }
    return 0;
}

// Runs with the lock held through hold; only DQBUF and STREAMOFF release it for a while. On a
// vanished node every request fails with ENODEV before anything else.
int nodeIoctl(OpenFile* file, unsigned long request, void* arg,
              std::unique_lock<std::mutex>& hold) {
    Node& n = *file->node;
    if (n.vanished)
        return fail(ENODEV);
    const uint32_t type = bufferType(n.info);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        // snprintf cuts names to the field size and always ends them with a null.
        std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "%s",
                      n.info.driver.c_str());
        std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s",
                      n.info.card.c_str());
        // Without a bus line, the node reports "platform:camera" followed by its number, so nodes
        // without a bus still report bus info that differs per node.
        std::snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof cap->bus_info, "%s",
                      n.info.bus.empty()
                          ? ("platform:camera" + std::to_string(n.info.number)).c_str()
                          : n.info.bus.c_str());
        // The KERNEL_VERSION layout: major in bits 16 and up and minor in bits 8 to 15, so this
        // reads as 6.1.0.
        cap->version = (6u << 16) | (1u << 8);
        cap->capabilities = n.capabilities;
        cap->device_caps = n.info.deviceCaps;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto* input = static_cast<v4l2_input*>(arg);
        // Only input 0 exists, and metadata nodes have no inputs.
        if (input->index != 0 || type == V4L2_BUF_TYPE_META_CAPTURE)
            return fail(EINVAL);
        const uint32_t index = input->index;
        std::memset(input, 0, sizeof *input);
        input->index = index;
        std::snprintf(reinterpret_cast<char*>(input->name), sizeof input->name, "Camera 1");
        input->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT:
        if (type == V4L2_BUF_TYPE_META_CAPTURE)
            return fail(ENOTTY);
        *static_cast<int*>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        if (type == V4L2_BUF_TYPE_META_CAPTURE)
            return fail(ENOTTY);
        return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        // Each node lists only formats of its own buffer type; a metadata node offers the single
        // UVC metadata format.
        if (desc->type != type)
            return fail(EINVAL);
        if (type == V4L2_BUF_TYPE_META_CAPTURE) {
            if (desc->index != 0)
                return fail(EINVAL);
            desc->pixelformat = V4L2_META_FMT_UVC;
            std::snprintf(reinterpret_cast<char*>(desc->description), sizeof desc->description,
                          "UVC Payload Header Metadata");
            return 0;
        }
        if (desc->index >= n.info.formats.size())
            return fail(EINVAL);
        const Format& f = n.info.formats[desc->index];
        const uint32_t index = desc->index;
        std::memset(desc, 0, sizeof *desc);
        desc->index = index;
        desc->type = type;
        desc->pixelformat = f.fourcc;
        // Only MJPEG is flagged compressed; any other listed format is described as YUYV.
        desc->flags = f.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        std::snprintf(reinterpret_cast<char*>(desc->description), sizeof desc->description, "%s",
                      f.fourcc == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        const Format* f = findFormat(n.info, size->pixel_format);
        // An index past the format's sizes, or a code the node lacks, ends the enumeration with
        // EINVAL, as the API expects.
        if (f == nullptr || size->index >= f->sizes.size())
            return fail(EINVAL);
        const FrameSize& s = f->sizes[size->index];
        // A range is reported alone, at index 0, as the API requires.
        if (s.kind != SizeKind::Discrete && size->index != 0)
            return fail(EINVAL);
        if (s.kind == SizeKind::Discrete) {
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete = {s.width, s.height};
        } else {
            size->type = s.kind == SizeKind::Stepwise ? V4L2_FRMSIZE_TYPE_STEPWISE
                                                      : V4L2_FRMSIZE_TYPE_CONTINUOUS;
            size->stepwise = {
                s.width,  s.maxWidth,  s.kind == SizeKind::Stepwise ? s.stepWidth : 1,
                s.height, s.maxHeight, s.kind == SizeKind::Stepwise ? s.stepHeight : 1};
        }
        return 0;
    }
    // Rates are offered only for a size the format really has: the request is snapped and must
    // come back unchanged. Each rate r becomes the interval 1/r; example: rates {30, 15} at
    // 640x480 give 1/30 at index 0 and 1/15 at index 1.
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        const Format* f = findFormat(n.info, interval->pixel_format);
        if (f == nullptr)
            return fail(EINVAL);
        uint32_t w = interval->width, h = interval->height;
        const FrameSize* s = nullptr;
        nearestSize(*f, w, h, &s);
        if (s == nullptr || w != interval->width || h != interval->height ||
            interval->index >= s->rates.size())
            return fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = {1, s->rates[interval->index]};
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
        return formatIoctl(file, request, static_cast<v4l2_format*>(arg));
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(arg);
        if (parm->type != type || type == V4L2_BUF_TYPE_META_CAPTURE)
            return fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            const v4l2_fract t = parm->parm.capture.timeperframe;
            // An interval n/d becomes the whole rate d / n, at least 1, and is then snapped to an
            // offered rate; a zero part keeps the current rate. Example: 1/25 with rates {30, 15}:
            // 25 is 5 from 30 and 10 from 15, so 30.
            if (t.numerator != 0 && t.denominator != 0)
                n.rate = std::max<uint32_t>(1, t.denominator / t.numerator);
            n.rate = nearestRate(n);
        }
        std::memset(&parm->parm, 0, sizeof parm->parm);
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = {1, n.rate};
        parm->parm.capture.readbuffers = 0;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* req = static_cast<v4l2_requestbuffers*>(arg);
        if (req->type != type || req->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (n.info.behaviour == Behaviour::Busy || (n.owner != nullptr && n.owner != file))
            return fail(EBUSY);
        if (file->streaming)
            return fail(EBUSY);
        // Earlier buffers are freed first, so a count of 0 releases them and drops ownership, as
        // the API uses it.
        freeBuffers(file);
        req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
        if (req->count == 0)
            return 0;
        // At most 32 buffers, and the count actually given is written back to the caller.
        req->count = std::min<uint32_t>(req->count, 32);
        file->bufferLength = imageSize(n.pixelFormat, n.width, n.height);
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Example: 614400 bytes at 4096-byte pages is exactly 150 pages, so the stride is 614400;
        // a length of 16384 likewise gives 16384.
        file->bufferStride = (file->bufferLength + page - 1) / page * page;
        const size_t total = file->bufferStride * req->count;
        file->memfd = memfd_create("user-space-camera", MFD_CLOEXEC);
        if (file->memfd < 0 || ftruncate(file->memfd, static_cast<off_t>(total)) != 0)
            return fail(ENOMEM);
        REAL(mmap); // ours would take the lock again
        void* memory = real(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, file->memfd, 0);
        if (memory == MAP_FAILED) {
            freeBuffers(file);
            return fail(ENOMEM);
        }
        file->memory = static_cast<uint8_t*>(memory);
        file->buffers.assign(req->count, Buffer{});
        // Owning the buffers makes S_FMT and REQBUFS from any other open of this node fail with
        // EBUSY until freeBuffers.
        n.owner = file;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buf = static_cast<v4l2_buffer*>(arg);
        // Reports the buffer's current state and the offset the program must pass to mmap.
        if (buf->type != type || buf->index >= file->buffers.size())
            return fail(EINVAL);
        describeBuffer(file, buf->index, buf);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buf = static_cast<v4l2_buffer*>(arg);
        if (buf->type != type || buf->memory != V4L2_MEMORY_MMAP ||
            buf->index >= file->buffers.size())
            return fail(EINVAL);
        Buffer& b = file->buffers[buf->index];
        // A buffer already queued or still waiting to be dequeued is refused, so each index is in
        // at most one of the two queues.
        if (b.queued || b.done)
            return fail(EINVAL);
        b.queued = true;
        file->queue.push_back(buf->index);
        describeBuffer(file, buf->index, buf);
        return 0;
    }
    // Waits with the real poll on the eventfd, lock released, until a frame is done or the node
    // vanishes. A non-blocking open gets EAGAIN instead of waiting.
    case VIDIOC_DQBUF: {
        auto* buf = static_cast<v4l2_buffer*>(arg);
        if (buf->type != type || buf->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (!file->streaming)
            return fail(EINVAL);
        REAL(read);
        for (;;) {
            if (n.vanished)
                return fail(ENODEV);
            if (!file->doneQueue.empty())
                break;
            if (file->nonBlocking)
                return fail(EAGAIN);
            hold.unlock();
            REAL(poll);
            pollfd p{file->fd, POLLIN, 0};
            (void)real(&p, 1, -1);
            hold.lock();
            // Close may run while the lock is released. The file is looked up again by descriptor,
            // and a lookup that no longer gives this file ends the call with EBADF.
            if (fileFor(p.fd) != file)
                return fail(EBADF);
        }
        uint64_t one;
        // Takes one from the semaphore eventfd for the frame being dequeued, so poll stays ready
        // only while doneQueue holds frames.
        real(file->fd, &one, sizeof one); // the frame's readiness signal
        const uint32_t index = file->doneQueue.front();
        file->doneQueue.pop_front();
        file->buffers[index].done = false;
        describeBuffer(file, index, buf);
        return 0;
    }
    case VIDIOC_STREAMON: {
        // The argument is the buffer type; it must be the node's one type.
        if (*static_cast<int*>(arg) != static_cast<int>(type))
            return fail(EINVAL);
        if (n.info.behaviour == Behaviour::Busy) {
            logEvent("busy /dev/video" + std::to_string(n.info.number));
            return fail(EBUSY);
        }
        // Needs buffers from REQBUFS. The producer then fills whatever buffers are queued, and
        // frames that find none are dropped.
        if (file->buffers.empty())
            return fail(EINVAL);
        // A second STREAMON while streaming does nothing, so only one producer runs per open.
        if (file->streaming)
            return 0;
        file->streaming = true;
        file->producer = std::thread(produce, file);
        logEvent("stream /dev/video" + std::to_string(n.info.number) + " " +
                 fourccText(n.pixelFormat) + " " + std::to_string(n.width) + "x" +
                 std::to_string(n.height));
        return 0;
    }
    // Stops the producer, hands every buffer back to the program and empties the eventfd, so a new
    // stream starts with no stale readiness.
    case VIDIOC_STREAMOFF:
        if (*static_cast<int*>(arg) != static_cast<int>(type))
            return fail(EINVAL);
        stopStreaming(file, hold);
        return 0;
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERY_EXT_CTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
    case VIDIOC_QUERYMENU:
        // Controls of any kind are absent on these nodes.
        return fail(EINVAL); // no controls
    default:
        // Any other request is unknown to the node, as a driver reports it.
        return fail(ENOTTY);
    }
}

// Returns -2 for a path this library does not answer for, so the caller goes on to the real open;
// otherwise a descriptor, or -1 with errno. The eventfd is always non-blocking so that reads of
// its count never block; the open's own O_NONBLOCK is kept in nonBlocking for DQBUF.
int openNode(const char* path, int flags) {
    std::shared_ptr<Node> node;
    switch (classify(path, &node)) {
    case PathKind::NotOurs:
        return -2;
    case PathKind::Missing:
        logEvent(std::string("open ") + path + " ENOENT");
        return fail(ENOENT);
    case PathKind::Node:
        break;
    }
    if (node->info.behaviour == Behaviour::RefuseOpen) {
        logEvent(std::string("open ") + path + " EBUSY");
        return fail(EBUSY);
    }
    logEvent(std::string("open ") + path);
    const int fd =
        eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0)
        return -1;
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->nonBlocking = (flags & O_NONBLOCK) != 0;
    file->node = node;
    // classify has already released the lock, so it is taken again only for the insert into the
    // table.
    std::lock_guard<std::mutex> hold(lock());
    files()[fd] = std::move(file);
    return fd;
}

// Answers stat for a described node; a missing one gets ENOENT, and -2 means the path goes to the
// real call.
int statPath(const char* path, struct stat* st) {
    switch (classify(path, nullptr)) {
    case PathKind::NotOurs:
        return -2;
    case PathKind::Missing:
        return fail(ENOENT);
    case PathKind::Node:
        break;
    }
    fillStat(st, videoNodeNumber(path));
    return 0;
}

// A descriptor from openNode stats as the node's character device; -2 sends any other descriptor
// to the real call.
int statFd(int fd, struct stat* st) {
    std::lock_guard<std::mutex> hold(lock());
    OpenFile* file = fileFor(fd);
    if (file == nullptr)
        return -2;
    fillStat(st, file->node->info.number);
    return 0;
}

// The extra /dev entries of one walk: our nodes, served after the directory's own.
struct Walk {
    // The node numbers to add, taken when the directory was opened, and the next one to serve.
    // entry is the storage that readdir returns; the next call overwrites it, which readdir
    // allows.
    std::vector<int> numbers;
    size_t next = 0;
    dirent entry{};
};
std::map<DIR*, Walk>& walks() {
    static std::map<DIR*, Walk> table;
    return table;
}

// Only the exact names "/dev" and "/dev/" start a walk with added nodes.
bool isDev(const char* path) {
    return path != nullptr && (std::strcmp(path, "/dev") == 0 || std::strcmp(path, "/dev/") == 0);
}

bool isVideoName(const char* name) {
    std::string path = std::string("/dev/") + name;
    return videoNodeNumber(path.c_str()) >= 0;
}

// Passes the directory's own entries through, but drops every videoN name in a walk that is ours,
// so the machine's own nodes never show. Once the real directory ends, serves one of ours per
// call, then null. Example: nodes 2 and 7 are listed as video2 and video7 after the last real
// entry.
template <typename Entry, typename Reader> Entry* readWalk(DIR* dir, Reader real) {
    for (;;) {
        Entry* entry = real(dir);
        if (entry == nullptr)
            break;
        std::lock_guard<std::mutex> hold(lock());
        if (walks().count(dir) == 0 || !isVideoName(entry->d_name))
            return entry;
    }
    std::lock_guard<std::mutex> hold(lock());
    auto found = walks().find(dir);
    if (found == walks().end() || found->second.next >= found->second.numbers.size())
        return nullptr;
    Walk& walk = found->second;
    const int number = walk.numbers[walk.next++];
    std::memset(&walk.entry, 0, sizeof walk.entry);
    walk.entry.d_ino = 100000 + static_cast<ino_t>(number);
    walk.entry.d_type = DT_CHR;
    walk.entry.d_reclen = sizeof walk.entry;
    std::snprintf(walk.entry.d_name, sizeof walk.entry.d_name, "video%d", number);
    return reinterpret_cast<Entry*>(&walk.entry);
}

} // namespace

extern "C" {

// Sends paths that are not nodes to the real open or open64, chosen by name. The mode is 0 when
// the flags do not create a file.
static int openWith(const char* path, int flags, mode_t mode, const char* name) {
    const int r = openNode(path, flags);
    if (r != -2)
        return r;
    using Open = int (*)(const char*, int, ...);
    static Open realOpen = nextSymbol<Open>("open");
    static Open realOpen64 = nextSymbol<Open>("open64");
    return (std::strcmp(name, "open64") == 0 ? realOpen64 : realOpen)(path, flags, mode);
}

// The mode argument exists only when the flags ask to create a file; otherwise there is no such
// argument to read.
#define MODE_ARG(flags)                                                                            \
    mode_t mode = 0;                                                                               \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                         \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = va_arg(ap, mode_t);                                                                 \
        va_end(ap);                                                                                \
    }

int open(const char* path, int flags, ...) {
    MODE_ARG(flags);
    return openWith(path, flags, mode, "open");
}
int open64(const char* path, int flags, ...) {
    MODE_ARG(flags);
    return openWith(path, flags, mode, "open64");
}
// The fortified forms have no mode and go through the same path with a mode of 0.
int __open_2(const char* path, int flags) {
    return openWith(path, flags, 0, "open");
}
int __open64_2(const char* path, int flags) {
    return openWith(path, flags, 0, "open64");
}

// Only absolute paths are checked against the nodes; a path relative to dirfd, even one inside
// /dev, goes to the real openat.
static int openatWith(int dirfd, const char* path, int flags, mode_t mode, bool large) {
    if (path != nullptr && path[0] == '/') {
        const int r = openNode(path, flags);
        if (r != -2)
            return r;
    }
    using OpenAt = int (*)(int, const char*, int, ...);
    static OpenAt realOpenat = nextSymbol<OpenAt>("openat");
    static OpenAt realOpenat64 = nextSymbol<OpenAt>("openat64");
    return (large ? realOpenat64 : realOpenat)(dirfd, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    return openatWith(dirfd, path, flags, mode, false);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    return openatWith(dirfd, path, flags, mode, true);
}
int __openat_2(int dirfd, const char* path, int flags) {
    return openatWith(dirfd, path, flags, 0, false);
}

// Stops the producer and frees the buffers before the real close of the eventfd, so the thread
// never signals a descriptor number that may already be reused.
int close(int fd) {
    REAL(close);
    std::unique_lock<std::mutex> hold(lock());
    OpenFile* file = fileFor(fd);
    if (file != nullptr) {
        stopStreaming(file, hold, true);
        freeBuffers(file);
        files().erase(fd);
    }
    return real(fd);
}

// The argument is read as one pointer, the form every V4L2 request uses; requests on other
// descriptors go to the real ioctl with it unchanged.
int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    {
        std::unique_lock<std::mutex> hold(lock());
        OpenFile* file = fileFor(fd);
        if (file != nullptr)
            return nodeIoctl(file, request, arg, hold);
    }
    REAL(ioctl);
    return real(fd, request, arg);
}

// On one of this library's descriptors the offset must be a whole number of strides inside the
// buffers, and the mapping must be shared. The memfd is mapped in its place, so the program reads
// the same pages the producer writes.
static void* mapWith(void* address, size_t length, int protection, int flags, int fd, off_t offset,
                     const char* name) {
    {
        std::lock_guard<std::mutex> hold(lock());
        OpenFile* file = fileFor(fd);
        if (file != nullptr) {
            const size_t total = file->bufferStride * file->buffers.size();
            if (file->memfd < 0 || offset < 0 || static_cast<size_t>(offset) + length > total ||
                offset % static_cast<off_t>(file->bufferStride) != 0 || !(flags & MAP_SHARED)) {
                errno = EINVAL;
                return MAP_FAILED;
            }
            REAL(mmap);
            return real(address, length, protection, flags, file->memfd, offset);
        }
    }
    using Map = void* (*)(void*, size_t, int, int, int, off_t);
    static Map realMmap = nextSymbol<Map>("mmap");
    static Map realMmap64 = nextSymbol<Map>("mmap64");
    return (std::strcmp(name, "mmap64") == 0 ? realMmap64 : realMmap)(address, length, protection,
                                                                      flags, fd, offset);
}
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return mapWith(address, length, protection, flags, fd, offset, "mmap");
}
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    return mapWith(address, length, protection, flags, fd, offset, "mmap64");
}

// No read() I/O: the nodes do not claim V4L2_CAP_READWRITE, so read fails as the V4L2
// core makes it fail for such a driver.
ssize_t read(int fd, void* buffer, size_t count) {
    {
        // Descriptors from openNode refuse read with EINVAL; every other descriptor goes to the
        // real read.
        std::lock_guard<std::mutex> hold(lock());
        if (fileFor(fd) != nullptr)
            return fail(EINVAL);
    }
    REAL(read);
    return real(fd, buffer, count);
}

// Each stat form below asks statPath first; -2 means the path is not a node, and the real call
// runs.
int stat(const char* path, struct stat* st) {
    const int r = statPath(path, st);
    if (r != -2)
        return r;
    REAL(stat);
    return real(path, st);
}
int stat64(const char* path, struct stat64* st) {
    const int r = statPath(path, reinterpret_cast<struct stat*>(st));
    if (r != -2)
        return r;
    REAL(stat64);
    return real(path, st);
}
int lstat(const char* path, struct stat* st) {
    const int r = statPath(path, st);
    if (r != -2)
        return r;
    REAL(lstat);
    return real(path, st);
}
int lstat64(const char* path, struct stat64* st) {
    const int r = statPath(path, reinterpret_cast<struct stat*>(st));
    if (r != -2)
        return r;
    REAL(lstat64);
    return real(path, st);
}
int fstat(int fd, struct stat* st) {
    const int r = statFd(fd, st);
    if (r != -2)
        return r;
    REAL(fstat);
    return real(fd, st);
}
int fstat64(int fd, struct stat64* st) {
    const int r = statFd(fd, reinterpret_cast<struct stat*>(st));
    if (r != -2)
        return r;
    REAL(fstat64);
    return real(fd, st);
}
// An absolute path is checked as a node; an empty path with AT_EMPTY_PATH stats dirfd itself,
// which may be one of this library's descriptors.
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    if (path[0] == '/') {
        const int r = statPath(path, st);
        if (r != -2)
            return r;
    }
    if (path[0] == '\0' && (flags & AT_EMPTY_PATH)) {
        const int r = statFd(dirfd, st);
        if (r != -2)
            return r;
    }
    REAL(fstatat);
    return real(dirfd, path, st, flags);
}
// The 64-bit form shares the checks of fstatat above.
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}
// The versioned entry points that binaries built against glibc before 2.33 still call.
int __xstat(int version, const char* path, struct stat* st) {
    // These take the extra version argument but are otherwise the same as the stat forms above.
    const int r = statPath(path, st);
    if (r != -2)
        return r;
    REAL(__xstat);
    return real(version, path, st);
}
int __xstat64(int version, const char* path, struct stat64* st) {
    const int r = statPath(path, reinterpret_cast<struct stat*>(st));
    if (r != -2)
        return r;
    REAL(__xstat64);
    return real(version, path, st);
}
int __lxstat(int version, const char* path, struct stat* st) {
    const int r = statPath(path, st);
    if (r != -2)
        return r;
    REAL(__lxstat);
    return real(version, path, st);
}
int __lxstat64(int version, const char* path, struct stat64* st) {
    const int r = statPath(path, reinterpret_cast<struct stat*>(st));
    if (r != -2)
        return r;
    REAL(__lxstat64);
    return real(version, path, st);
}
int __fxstat(int version, int fd, struct stat* st) {
    const int r = statFd(fd, st);
    if (r != -2)
        return r;
    REAL(__fxstat);
    return real(version, fd, st);
}
int __fxstat64(int version, int fd, struct stat64* st) {
    const int r = statFd(fd, reinterpret_cast<struct stat*>(st));
    if (r != -2)
        return r;
    REAL(__fxstat64);
    return real(version, fd, st);
}

// A described node passes any mode check, and a missing one fails with ENOENT.
int access(const char* path, int mode) {
    struct stat st;
    const int r = statPath(path, &st);
    if (r != -2)
        return r;
    REAL(access);
    return real(path, mode);
}

// Only a walk of /dev, while descriptions are set, gets an entry in walks(). The numbers are taken
// at opendir, so a node that vanishes during the walk is still listed.
DIR* opendir(const char* path) {
    REAL(opendir);
    DIR* dir = real(path);
    if (dir == nullptr || !isDev(path) || !active())
        return dir;
    std::lock_guard<std::mutex> hold(lock());
    refreshTable();
    Walk walk;
    for (const auto& [number, node] : nodes())
        if (!node->vanished)
            walk.numbers.push_back(number);
    walks()[dir] = walk;
    return dir;
}

dirent* readdir(DIR* dir) {
    REAL(readdir);
    return readWalk<dirent>(dir, real);
}

dirent64* readdir64(DIR* dir) {
    // One readWalk serves both calls, which relies on the two entry types sharing a layout.
    static_assert(sizeof(dirent) == sizeof(dirent64), "one entry layout on this ABI");
    REAL(readdir64);
    return readWalk<dirent64>(dir, real);
}

// The entry is erased before the real closedir, so a later opendir that gets the same DIR pointer
// starts with a fresh walk.
int closedir(DIR* dir) {
    {
        std::lock_guard<std::mutex> hold(lock());
        walks().erase(dir);
    }
    REAL(closedir);
    return real(dir);
}

} // extern "C"
