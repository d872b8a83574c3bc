// The composer's debug command line: commands to settings, the dump and
// the help text.
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <palvo/DebugHelper.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>

namespace {

using torvane::testing::LogCapture;

// Drives the debug helper through its two properties and checks the settings, dump text and log
// lines that follow. A test sets the enabling property and a command string, lets the helper
// resolve them and then reads its public fields. Resolving empties the command property, so a
// string is applied once, while the settings stay and add up over later commands. The helper is
// one instance for the whole process, so the fixture has to clear it before each test.
class DebugHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    helper_.clearPersistCmd();
    // Reset by hand because clearPersistCmd() leaves logVerbose as it is. Otherwise one verbose
    // command would carry over into the tests after it.
    helper_.logVerbose = false;
    helper_.enabled = false;
    helper_.showHelp = false;
  }

  // Enables debugging, sets the command line and resolves it.
  void Resolve(const char* command) {
    property_set("vendor.hwc.debug", "1");
    property_set("vendor.hwc.debug.command", command);
    helper_.resolveCmd();
  }

  std::string Command() {
    // An unset property and an emptied one both come back as "", so this cannot tell them apart.
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("vendor.hwc.debug.command", value, "");
    return value;
  }

  torvane::testing::TempRoot root_;
  DebugHelper& helper_ = DebugHelper::getInstance();
};

TEST_F(DebugHelperTest, OneInstance) {
  // The fixture's helper_ member has already called getInstance(), so the instance exists by now.
  EXPECT_TRUE(android::Singleton<DebugHelper>::hasInstance());
  EXPECT_EQ(&helper_, &android::Singleton<DebugHelper>::getInstance());
}

TEST_F(DebugHelperTest, DisabledLeavesEverything) {
  // The enabling property is left unset, so the command must be neither applied nor taken out of
  // its property.
  property_set("vendor.hwc.debug.command", "--nohwc 1");
  helper_.resolveCmd();
  EXPECT_FALSE(helper_.enabled);
  EXPECT_FALSE(helper_.nohwc);
  EXPECT_EQ("--nohwc 1", Command());
  EXPECT_FALSE(helper_.isEnabled());
  // Starting with text shows that a disabled dump neither appends to the string nor clears it.
  std::string out = "kept";
  helper_.dump(out);
  EXPECT_EQ("kept", out);
}

TEST_F(DebugHelperTest, CommandLinesToSettings) {
  struct Row {
    const char* command;
    std::function<void(DebugHelper&)> check;
  };
  using H = DebugHelper;
  const Row rows[] = {
      {"--nohwc 1 --norefresh 2 --detail 0 --vsync-detail 1",
       [](H& h) {
         // A flag is on when its value is above zero, so 2 counts as on. Later rows show that
         // "12abc" is on through its leading 12, while "abc" and -1 are off.
         EXPECT_TRUE(h.nohwc);
         EXPECT_TRUE(h.norefresh);
         EXPECT_FALSE(h.detail);
         EXPECT_TRUE(h.vsyncDetail);
       }},
      {"--fps 1   --composition-detail  1 --monitor-composition 1 --infence 1 --outfence 1",
       [](H& h) {
         // The runs of blanks in this command must not yield empty tokens, which would part an
         // option from its value.
         EXPECT_TRUE(h.fps && h.compositionDetail && h.monitorComposition && h.infence && h.outfence);
       }},
      {"--drm-block 1 --no-aisr-aipq 1 --no-di 1 --enable-gralloc-callback 1",
       [](H& h) { EXPECT_TRUE(h.drmBlock && h.noAisrAipq && h.noDi && h.grallocCallback); }},
      {"--enable-dmabuffer-track 1 --force-video-composer 1",
       [](H& h) { EXPECT_TRUE(h.dmabufferTrack && h.forceVideoComposer); }},
      {"--nohwc abc", [](H& h) { EXPECT_FALSE(h.nohwc); }},
      {"--nohwc 12abc", [](H& h) { EXPECT_TRUE(h.nohwc); }},
      {"--nohwc -1", [](H& h) { EXPECT_FALSE(h.nohwc); }},
      {"--device-layers-threshold 9 --scale-limit 0.25",
       [](H& h) {
         // The threshold is a plain number, not a flag. 0.25 is exact in binary, so comparing the
         // float with == is sound.
         EXPECT_EQ(9, h.deviceLayersThreshold);
         EXPECT_EQ(0.25f, h.scaleLimit);
       }},
      {"--log-verbose 1 --clear", [](H& h) { EXPECT_TRUE(h.logVerbose); }},
      {"--nohwc 1 --hide-layer 4 --clear",
       [](H& h) {
         // A clear at the end undoes the options before it in the same string, the hidden layer
         // and its change mark included, and brings the threshold to 4. The row above shows that
         // verbose logging outlives it.
         EXPECT_FALSE(h.nohwc);
         EXPECT_TRUE(h.hiddenLayers.empty());
         EXPECT_FALSE(h.layersChanged);
         EXPECT_EQ(4, h.deviceLayersThreshold);
       }},
      {"--hide-plane 3 --show-pattern 3",
       [](H& h) {
         // The map goes from plane id to flag bits. Hidden is 1 and pattern is 2, so plane 3 ends
         // with 1 | 2 = 3.
         EXPECT_EQ((std::map<int32_t, int32_t>{{3, 3}}), h.planeDebugFlags);
       }},
      {"--hide-plane 3 --show-pattern 3 --show-plane 3",
       [](H& h) {
         // Showing the plane takes away bit 1 and leaves the pattern bit, 3 to 2. Once the next
         // row removes that too, the entry itself is gone instead of staying with 0.
         EXPECT_EQ((std::map<int32_t, int32_t>{{3, 2}}), h.planeDebugFlags);
         EXPECT_TRUE(h.planesChanged);
       }},
      {"--hide-plane 3 --show-pattern 3 --show-plane 3 --hide-pattern 3",
       [](H& h) { EXPECT_TRUE(h.planeDebugFlags.empty()); }},
      {"--hide-layer 5 --hide-layer 5 --save-layer 5 --save-layer 5",
       [](H& h) {
         // Hiding a layer twice lists it once, but each save request is kept, repeats included.
         EXPECT_EQ(std::vector<int32_t>{5}, h.hiddenLayers);
         EXPECT_EQ((std::vector<int32_t>{5, 5}), h.savedLayers);
         EXPECT_TRUE(h.layersChanged);
       }},
      {"--hide-layer 5 --hide-layer 6 --show-layer 5 --show-layer 9",
       [](H& h) { EXPECT_EQ(std::vector<int32_t>{6}, h.hiddenLayers); }},
      {"--show-layer 9", [](H& h) { EXPECT_TRUE(h.layersChanged); }},
      {"--hide-layer -2 --save-layer -2 --hide-plane -2",
       [](H& h) {
         // Negative ids are refused before anything is stored, so the change mark stays off as
         // well. Showing layer 9, which was not hidden, does set that mark in the row above.
         EXPECT_TRUE(h.hiddenLayers.empty());
         EXPECT_TRUE(h.savedLayers.empty());
         EXPECT_TRUE(h.planeDebugFlags.empty());
         EXPECT_FALSE(h.layersChanged);
       }},
      {"--bogus 1 --fps 1", [](H& h) { EXPECT_TRUE(h.fps); }},
      {"--fps 1 --nohwc",
       [](H& h) {
         // The last option lacks its value and is skipped, without undoing the one before it.
         EXPECT_TRUE(h.fps);
         EXPECT_FALSE(h.nohwc);
       }},
      // 25 tokens: only the first 20 apply.
      {"x x x x x x x x x x x x x x x x x x --fps 1 --nohwc 1 --detail 1 y",
       [](H& h) {
         // The 18 fillers make "--fps" and its value tokens 19 and 20, the last ones taken.
         // "--nohwc" is token 21 and is lost.
         EXPECT_TRUE(h.fps);
         EXPECT_FALSE(h.nohwc);
         EXPECT_FALSE(h.detail);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // The test framework calls SetUp() once per test, so each row has to call it again to start
    // from cleared settings.
    SetUp();
    Resolve(row.command);
    EXPECT_TRUE(helper_.enabled);
    EXPECT_FALSE(helper_.showHelp);
    row.check(helper_);
    EXPECT_EQ("", Command());  // applied once
  }
}

TEST_F(DebugHelperTest, Logs) {
  LogCapture log;
  // Each option here fails or carries a negative id, yet the ones after it are still handled.
  Resolve("--show-plane 7 --hide-layer -3 --save-layer -4 --show-pattern -5 --nohwc");
  std::vector<std::string> messages;
  for (const auto& l : log.Lines()) {
    EXPECT_EQ("", l.tag);
    EXPECT_EQ(ANDROID_LOG_ERROR, l.priority);
    messages.push_back(l.message);
  }
  // All nine tokens are logged first, then each option as it is handled. In "remove plane (7-1)
  // fail" 7 is the plane and 1 the hidden flag.
  const std::vector<std::string> expected = {"param [--show-plane]\n",
                                             "param [7]\n",
                                             "param [--hide-layer]\n",
                                             "param [-3]\n",
                                             "param [--save-layer]\n",
                                             "param [-4]\n",
                                             "param [--show-pattern]\n",
                                             "param [-5]\n",
                                             "param [--nohwc]\n",
                                             "Parse command [--show-plane]",
                                             "remove plane (7-1) fail",
                                             "Parse command [--hide-layer]",
                                             "Show invalid layer (-3)",
                                             "Parse command [--save-layer]",
                                             "Save layer (-4)",
                                             "Parse command [--show-pattern]",
                                             "Show invalid plane (-5)",
                                             "Parse command [--nohwc]",
                                             "param number is not correct.\n"};
  // Comparing the whole list fixes the order and rules out extra lines.
  EXPECT_EQ(expected, messages);
  // The command is used up even though its last option could not be applied.
  EXPECT_EQ("", Command());
}

TEST_F(DebugHelperTest, DumpOfSettings) {
  // A property value holds 91 characters: the settings come in three lines.
  Resolve("--nohwc 1 --fps 1 --scale-limit 1.5 --device-layers-threshold 6");
  // The second and third commands add to the settings of the first.
  Resolve("--hide-plane 2 --show-pattern 1");
  Resolve("--hide-layer 8 --hide-layer 3 --save-layer 4");
  std::string out = "> ";
  helper_.dump(out);
  // Planes print as id-flags in id order: plane 1 with a pattern is 1-2, hidden plane 2 is 2-1.
  // Hidden layers keep the order they were given in, 8 before 3, and the scale limit has two
  // decimals.
  EXPECT_EQ(
      "> Debug Command:\n"
      "--nohwc (1)\n--norefresh (0)\n--detail (0)\n--vsync-detail (0)\n--infence (0)\n--outfence (0)\n"
      "--composition-detail (0)\n--log-verbose (0)\n--fps (1)\n--monitor-composition (0)\n"
      "--device-layers-threshold (6)\n--scale-limit (1.50)\n--drm-block (0)\n--no-aisr-aipq (0)\n--no-di "
      "(0)\n"
      "--enable-gralloc-callback (0)\n--enable-dmabuffer-track (0)\n--force-video-composer (0)\n"
      "--hide-plane/--show-pattern (1-2   2-1   )\n"
      "--hide-layer (8    3    )\n"
      "--save-layer (4    )\n",
      out);
}

TEST_F(DebugHelperTest, HelpWhenNoCommand) {
  // Both "true" and "1" enable the helper. An empty command then asks for the help text.
  property_set("vendor.hwc.debug", "true");
  property_set("vendor.hwc.debug.command", "");
  helper_.resolveCmd();
  EXPECT_TRUE(helper_.showHelp);
  EXPECT_TRUE(helper_.isEnabled());
  std::string out;
  helper_.dump(out);
  // The dump holds the help alone, with no settings section.
  EXPECT_EQ(
      "\nPalvoHwc debug helper:\n"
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
      "\t --enable-dmabuffer-track 0|1 disable/enable dma buffer track.\n"
      "\n",
      out);
  EXPECT_EQ("", Command());
  // The help request lasts until this call.
  helper_.clearOnePassCmd();
  EXPECT_FALSE(helper_.showHelp);
}

TEST_F(DebugHelperTest, DirectCalls) {
  helper_.addPlaneDebugFlag(1, DebugHelper::kPlanePattern);
  EXPECT_TRUE(helper_.planesChanged);
  LogCapture log;
  // Removing a flag that was not set is only logged.
  helper_.removePlaneDebugFlag(4, DebugHelper::kPlaneHidden);
  EXPECT_TRUE(log.Contains("remove plane (4-1) fail"));
  helper_.addHideLayer(2);
  helper_.addHideLayer(2);
  // This call leaves the hidden list alone; removeHideLayer() is what takes the layer out. As the
  // second add was ignored, one removal empties the list.
  helper_.removeDebugLayer(2);
  EXPECT_EQ(std::vector<int32_t>{2}, helper_.hiddenLayers);
  helper_.removeHideLayer(2);
  EXPECT_TRUE(helper_.hiddenLayers.empty());
  helper_.logVerbose = true;
  helper_.clearPersistCmd();
  EXPECT_TRUE(helper_.logVerbose);
  // The pattern flag on plane 1 was still set up to the clear, so this shows that both it and the
  // change mark are dropped.
  EXPECT_TRUE(helper_.planeDebugFlags.empty());
  EXPECT_FALSE(helper_.planesChanged);
}

}  // namespace
