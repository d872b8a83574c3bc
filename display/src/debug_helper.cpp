// The composer's debug command line: parsing into settings, and the dump.
#include <android/log.h>
#include <cutils/properties.h>
#include <palvo/DebugHelper.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Defines the singleton's static lock and instance pointer for this class, so it must appear in
// exactly one source file.
ANDROID_SINGLETON_STATIC_INSTANCE(DebugHelper);

namespace {

constexpr char kDebugProperty[] = "vendor.hwc.debug";
constexpr char kCommandProperty[] = "vendor.hwc.debug.command";
// Further tokens are ignored. Eleven times "--fps 1" fits into the property but makes 22 tokens,
// so the last pair is dropped.
constexpr size_t kMaxTokens = 20;

// The helper's lines: error priority, empty tag.
__attribute__((format(printf, 1, 2))) void Log(const char* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  __android_log_write(ANDROID_LOG_ERROR, "", line);
}

// Text without a leading number yields 0, so "--hide-layer abc" means layer 0.
int32_t ToInt(const std::string& text) { return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10)); }

// The switches, each taking 0 or 1.
struct Switch {
  const char* option;
  // A pointer to member, so the table is constant and needs no instance; this->*flag reaches the
  // setting.
  DebugFlag DebugHelper::*flag;
};
// Read by both resolveCmd and clearPersistCmd, so an entry added here is parsed and also cleared.
// The dump has its own tables below and needs a separate entry.
constexpr Switch kSwitches[] = {
    {"--nohwc", &DebugHelper::nohwc},
    {"--norefresh", &DebugHelper::norefresh},
    {"--detail", &DebugHelper::detail},
    {"--vsync-detail", &DebugHelper::vsyncDetail},
    {"--fps", &DebugHelper::fps},
    {"--composition-detail", &DebugHelper::compositionDetail},
    {"--log-verbose", &DebugHelper::logVerbose},
    {"--monitor-composition", &DebugHelper::monitorComposition},
    {"--infence", &DebugHelper::infence},
    {"--outfence", &DebugHelper::outfence},
    {"--drm-block", &DebugHelper::drmBlock},
    {"--no-aisr-aipq", &DebugHelper::noAisrAipq},
    {"--no-di", &DebugHelper::noDi},
    {"--enable-gralloc-callback", &DebugHelper::grallocCallback},
    {"--enable-dmabuffer-track", &DebugHelper::dmabufferTrack},
    {"--force-video-composer", &DebugHelper::forceVideoComposer},
};

// The dump's lines of plain settings, in their order.
struct Shown {
  // Must hold exactly one %d and stay under 64 characters when printed, the size of Append's line.
  const char* format;
  DebugFlag DebugHelper::*flag;
};
constexpr Shown kShown[] = {
    {"--nohwc (%d)\n", &DebugHelper::nohwc},
    {"--norefresh (%d)\n", &DebugHelper::norefresh},
    {"--detail (%d)\n", &DebugHelper::detail},
    {"--vsync-detail (%d)\n", &DebugHelper::vsyncDetail},
    {"--infence (%d)\n", &DebugHelper::infence},
    {"--outfence (%d)\n", &DebugHelper::outfence},
    {"--composition-detail (%d)\n", &DebugHelper::compositionDetail},
    {"--log-verbose (%d)\n", &DebugHelper::logVerbose},
    {"--fps (%d)\n", &DebugHelper::fps},
    {"--monitor-composition (%d)\n", &DebugHelper::monitorComposition},
};
// A second table, because the device layer threshold and the scale limit are printed between the
// two and are not flags.
constexpr Shown kShownAfterScale[] = {
    {"--drm-block (%d)\n", &DebugHelper::drmBlock},
    {"--no-aisr-aipq (%d)\n", &DebugHelper::noAisrAipq},
    {"--no-di (%d)\n", &DebugHelper::noDi},
    {"--enable-gralloc-callback (%d)\n", &DebugHelper::grallocCallback},
    {"--enable-dmabuffer-track (%d)\n", &DebugHelper::dmabufferTrack},
    {"--force-video-composer (%d)\n", &DebugHelper::forceVideoComposer},
};

// Display text only; the parser doesn't read it. It spells out the property name, so it has to
// follow a change of kCommandProperty.
constexpr char kHelp[] =
    "Pass command string to prop vendor.hwc.debug.command to debug.\n"
    "Supported commands:\n"
    "\t --clear: clear all debug flags.\n"
    "\t --nohwc 0|1:  choose osd/UI hwcomposer.\n"
    "\t --norefresh 0|1:  set all layer composition type dummy.\n"
    "\t --detail 0|1: enable/disable dump detail internal info.\n"
    "\t --infence 0 | 1: pass in fence to display, or handle it in hwc.\n"
    "\t --outfence 0 | 1: return display out fence, or handle it in hwc.\n"
    "\t --vsync-detail 0 | 1: enable/disable hwcVsync thread detail log.\n"
    "\t --composition-detail 0|1: enable/disable composition detail info.\n"
    "\t --log-verbose 0|1: enable/disable log verbose info.\n"
    "\t --hide-layer/--show-layer [layerId]: hide/unhide specific layers by zorder. \n"
    "\t --hide-plane/--show-plane [planeId]: hide/unhide specific plane by plane id. \n"
    "\t --show-pattern/--hide-pattern [planeId]: set/unset test pattern on plane id. \n"
    "\t --fps 0|1: start/stop log fps.\n"
    "\t --save-layer [layerId]: save specific layer's raw data by layer id. \n"
    "\t --monitor-composition 0|1: monitor non device composition. \n"
    "\t --scale-limit [float]: vpu scale limit factor. \n"
    "\t --drm-block 0|1: enable/disable drm-block commit mode. \n"
    "\t --no-aisr-aipq 0|1: enable/disable aisr aipq.\n"
    "\t --no-di 0|1: enable/disable di processor.\n"
    "\t --enable-gralloc-callback 0|1: disable/enable gralloc callback.\n"
    "\t --enable-dmabuffer-track 0|1 disable/enable dma buffer track.\n";

// Adds at most 63 characters per call and cuts the rest. The longest number still fits: the
// largest float with "%.2f" has 39 digits before the point, which makes a scale limit line of 59
// characters.
__attribute__((format(printf, 2, 3))) void Append(std::string& out, const char* format, ...) {
  char line[64];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  out += line;
}

}  // namespace

// Works in two passes: it splits the command at spaces, then walks the tokens and lets each option
// that needs a value consume the next one. Settings not named in the command keep their values, so
// commands add up until "--clear".
void DebugHelper::resolveCmd() {
  showHelp = false;
  enabled = property_get_bool(kDebugProperty, false);
  // Disabling leaves the other settings and a waiting command untouched; the command is applied
  // once debugging is enabled again.
  if (!enabled) return;

  char command[128] = {};
  property_get(kCommandProperty, command, "");
  // Also the case on the next call after a command was applied, because the property was emptied
  // then. The settings stay in force, but dump shows the help.
  if (command[0] == '\0') {
    showHelp = true;
    return;
  }
  showHelp = false;

  std::vector<std::string> tokens;
  // Only spaces separate tokens, and runs of them are skipped, so no token is empty.
  for (const char* p = command; *p != '\0' && tokens.size() < kMaxTokens;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char* end = strchr(p, ' ');
    if (end == nullptr) end = p + strlen(p);
    tokens.emplace_back(p, end);
    Log("param [%s]\n", tokens.back().c_str());
    p = end;
  }

  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    Log("Parse command [%s]", token.c_str());
    // Takes effect at its place in the line: "--clear --fps 1" ends with fps on, "--fps 1 --clear"
    // with it off.
    if (token == "--clear") {
      clearPersistCmd();
      showHelp = false;
      continue;
    }
    const Switch* sw = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                    [&](const Switch& s) { return token == s.option; });
    static const char* const kValued[] = {"--device-layers-threshold",
                                          "--scale-limit",
                                          "--hide-layer",
                                          "--show-layer",
                                          "--hide-plane",
                                          "--show-plane",
                                          "--show-pattern",
                                          "--hide-pattern",
                                          "--save-layer"};
    bool valued = sw != std::end(kSwitches) || std::any_of(std::begin(kValued), std::end(kValued),
                                                           [&](const char* o) { return token == o; });
    // An unknown option is skipped alone. Its value is then looked at as a token of its own and
    // skipped likewise, so "--foo 1 --fps 1" still sets fps.
    if (!valued) continue;
    // Settings applied earlier in the line remain, and the property is still emptied below.
    if (i + 1 >= tokens.size()) {
      Log("param number is not correct.\n");
      break;
    }
    // Whatever comes next is the value, even another option: in "--fps --detail 1", "--detail"
    // reads as 0 and turns fps off, and the left-over "1" is skipped.
    const std::string& value = tokens[++i];
    if (sw != std::end(kSwitches)) {
      // Any positive number switches on; 0, negative numbers and words switch off.
      this->*(sw->flag) = ToInt(value) > 0;
    } else if (token == "--device-layers-threshold") {
      deviceLayersThreshold = ToInt(value);
    } else if (token == "--scale-limit") {
      scaleLimit = strtof(value.c_str(), nullptr);
    } else if (token == "--hide-layer" || token == "--show-layer") {
      int32_t layer = ToInt(value);
      if (layer < 0) {
        Log("Show invalid layer (%d)", layer);
        continue;
      }
      if (token == "--hide-layer") {
        addHideLayer(layer);
      } else {
        removeHideLayer(layer);
      }
      // Set even when the list did not change, as when hiding a layer that is already hidden.
      layersChanged = true;
    } else if (token == "--save-layer") {
      int32_t layer = ToInt(value);
      if (layer < 0) {
        Log("Save layer (%d)", layer);
        continue;
      }
      // Repeats are kept here, unlike in hiddenLayers.
      savedLayers.push_back(layer);
    } else {
      int32_t plane = ToInt(value);
      if (plane < 0) {
        Log("Show invalid plane (%d)", plane);
        continue;
      }
      // The four plane options reduce to two choices: set or clear, and which bit. "--hide-plane"
      // sets the bit that "--show-plane" clears, while for the pattern it is "show" that sets.
      bool add = token == "--hide-plane" || token == "--show-pattern";
      int32_t flag = token == "--hide-plane" || token == "--show-plane" ? kPlaneHidden : kPlanePattern;
      if (add) {
        addPlaneDebugFlag(plane, flag);
      } else {
        removePlaneDebugFlag(plane, flag);
      }
    }
  }
  // Makes the command apply once; without this, each call would run it again and append its saved
  // layers anew.
  property_set(kCommandProperty, "");
}

// Reads the property afresh, so it may differ from `enabled`, which holds the value seen by the
// last resolveCmd.
bool DebugHelper::isEnabled() { return property_get_bool(kDebugProperty, false); }

void DebugHelper::dump(std::string& out) {
  if (!enabled) return;
  if (showHelp) {
    out += "\nPalvoHwc debug helper:\n";
    out += kHelp;
    out += "\n";
    return;
  }
  out += "Debug Command:\n";
  // The cast is needed because a DebugFlag object can't be passed for %d through variable
  // arguments.
  for (const Shown& s : kShown) Append(out, s.format, static_cast<int>(this->*(s.flag)));
  Append(out, "--device-layers-threshold (%d)\n", deviceLayersThreshold);
  Append(out, "--scale-limit (%.2f)\n", static_cast<double>(scaleLimit));
  for (const Shown& s : kShownAfterScale) Append(out, s.format, static_cast<int>(this->*(s.flag)));
  out += "--hide-plane/--show-pattern (";
  // Prints the plane id and its bits in decimal, by ascending id: plane 5 with both bits set shows
  // as "5-3".
  for (const auto& [plane, bits] : planeDebugFlags) Append(out, "%d-%d   ", plane, bits);
  out += ")\n--hide-layer (";
  for (int32_t layer : hiddenLayers) Append(out, "%d    ", layer);
  out += ")\n--save-layer (";
  for (int32_t layer : savedLayers) Append(out, "%d    ", layer);
  out += ")\n";
}

void DebugHelper::clearPersistCmd() {
  for (const Switch& s : kSwitches) {
    // The one switch that outlives "--clear".
    if (s.flag != &DebugHelper::logVerbose) this->*(s.flag) = false;
  }
  // This and the scale limit repeat the initial values in the class, so both places must change
  // together.
  deviceLayersThreshold = 4;
  scaleLimit = 0;
  savedLayers.clear();
  hiddenLayers.clear();
  layersChanged = false;
  planeDebugFlags.clear();
  planesChanged = false;
}

void DebugHelper::clearOnePassCmd() { showHelp = false; }

// Keeps the list free of duplicates, which lets removeHideLayer stop after erasing one match.
void DebugHelper::addHideLayer(int32_t layer) {
  if (std::find(hiddenLayers.begin(), hiddenLayers.end(), layer) == hiddenLayers.end()) {
    hiddenLayers.push_back(layer);
  }
}

void DebugHelper::removeHideLayer(int32_t layer) {
  auto it = std::find(hiddenLayers.begin(), hiddenLayers.end(), layer);
  if (it != hiddenLayers.end()) hiddenLayers.erase(it);
}

void DebugHelper::addPlaneDebugFlag(int32_t plane, int32_t flag) {
  // A plane not yet in the map starts at 0. Hiding plane 5 gives 1, and adding the pattern gives 1
  // | 2 = 3.
  planeDebugFlags[plane] |= flag;
  planesChanged = true;
}

void DebugHelper::removePlaneDebugFlag(int32_t plane, int32_t flag) {
  auto it = planeDebugFlags.find(plane);
  if (it == planeDebugFlags.end()) {
    Log("remove plane (%d-%x) fail", plane, flag);
    return;
  }
  it->second &= ~flag;
  // A plane without bits left is dropped from the map and thus from the dump: 3 without the hidden
  // bit stays as 2, and 2 without the pattern bit becomes 0 and goes.
  if (it->second == 0) planeDebugFlags.erase(it);
}

void DebugHelper::removeDebugLayer(int32_t /*layer*/) {}
