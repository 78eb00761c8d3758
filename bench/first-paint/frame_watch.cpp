// Watches the X screen every 10 ms for the first frame that shows a dark
// sidebar (the first thing both the program and the bare window draw), then
// prints the wall-clock time of that frame and the CPU time the watched
// processes had used by then.
//
// usage: frame_watch <environment marker> <timeout ms>
// The watched processes are those whose environment holds the marker
// (for example "XDG_DATA_HOME=/tmp/x"), so the web view's helpers count too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr unsigned long kInk = 0x101a31;
constexpr int kStep = 8;
// The sidebar is 244 x 820 pixels; most of it is bare background.
constexpr int kEnoughSamples = (244 / kStep) * (800 / kStep) * 6 / 10;

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// utime + stime of every process carrying the marker, in milliseconds.
double cpu_ms_of(const std::string& marker) {
  const std::string needle = marker + std::string(1, '\0');
  double ticks = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_all("/proc/" + pid + "/environ").find(needle) == std::string::npos) continue;
    std::string stat = read_all("/proc/" + pid + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields after the command name start at the state (field 3); utime is 14, stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14 || index == 15) ticks += std::stod(field);
    }
  }
  closedir(proc);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int count_ink(XImage* image) {
  int count = 0;
  for (int y = 0; y < image->height; y += kStep) {
    for (int x = 0; x < image->width; x += kStep) {
      if ((XGetPixel(image, x, y) & 0xffffff) == kInk) ++count;
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: frame_watch <environment marker> <timeout ms>\n";
    return 2;
  }
  const std::string marker = argv[1];
  const double deadline = now_ms() + std::atof(argv[2]);
  // A just-started X server now and then refuses the first connection on a
  // busy machine: a few more tries before giving up.
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 0; !display && attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display = XOpenDisplay(nullptr);
  }
  if (!display || !XShmQueryExtension(display)) {
    std::cerr << "frame_watch: no X display with the shared-memory extension\n";
    return 2;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                  ZPixmap, nullptr, &segment, width, height);
  segment.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  shmctl(segment.shmid, IPC_RMID, nullptr);
  // The window of the run before may outlive its process by a moment: the
  // watch starts from a screen that no longer shows a sidebar.
  const auto shows_sidebar = [&] {
    XShmGetImage(display, RootWindow(display, screen), image, 0, 0, AllPlanes);
    return count_ink(image) >= kEnoughSamples;
  };
  while (shows_sidebar() && now_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::cout << "ready" << std::endl;

  int status = 1;
  while (now_ms() < deadline) {
    const double started = now_ms();
    if (shows_sidebar()) {
      std::printf("{\"paintedAt\":%.1f,\"cpuMs\":%.0f}\n", started, cpu_ms_of(marker));
      status = 0;
      break;
    }
    const double spent = now_ms() - started;
    if (spent < 10) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(10 - spent));
  }
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  if (status) std::cerr << "frame_watch: no frame showed the sidebar in time\n";
  return status;
}
