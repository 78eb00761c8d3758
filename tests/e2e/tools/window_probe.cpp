// Test tool: finds a top-level window by its title on the X display and
// prints its properties as JSON, or asks it to close as a window manager
// would (WM_DELETE_WINDOW), or prints what it shows as rows of RGB hex.
//
//   window_probe info TITLE
//   window_probe close TITLE
//   window_probe pixels TITLE

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

Window find(Display* display, Window root, const std::string& title) {
  Window parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (title_of(display, children[i]) == title) found = children[i];
    if (!found) found = find(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// One line per row of the window, six hex digits per pixel.
void print_pixels(Display* display, Window window, const XWindowAttributes& attributes) {
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) std::printf("%06lx", XGetPixel(image, x, y) & 0xffffff);
    std::printf("\n");
  }
  XDestroyImage(image);
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe info|close|pixels TITLE\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  Window window = find(display, DefaultRootWindow(display), argv[2]);
  // A window not yet shown may still lack its hints and icon.
  XWindowAttributes shown;
  if (!window || !XGetWindowAttributes(display, window, &shown) || shown.map_state != IsViewable) {
    std::printf("null\n");
    return 1;
  }
  if (std::strcmp(argv[1], "close") == 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  } else if (std::strcmp(argv[1], "pixels") == 0) {
    print_pixels(display, window, shown);
  } else {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(display, window, &hints, &supplied);
    bool has_min = hints.flags & PMinSize;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* icon = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type,
                       &format, &count, &after, &icon);
    if (icon) XFree(icon);
    std::printf("{\"title\":\"%s\",\"width\":%d,\"height\":%d,\"minWidth\":%d,\"minHeight\":%d,\"icon\":%s}\n",
                escaped(argv[2]).c_str(), attributes.width, attributes.height, has_min ? hints.min_width : 0,
                has_min ? hints.min_height : 0, count > 0 ? "true" : "false");
  }
  XCloseDisplay(display);
  return 0;
}
