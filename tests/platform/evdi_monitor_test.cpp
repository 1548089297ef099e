// The evdi virtual monitor against a stand-in for libevdi and a RandR layout in memory
// (evdi's kernel module cannot be loaded on these machines).
#include "platform/x11/evdi_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/virtual_monitor_edid.h"
#include "tests/support/fake_display_config.h"

namespace tolvane {
namespace {

using Status = EvdiLibrary::DeviceStatus;

// What the test saw libevdi asked, in order.
struct EvdiLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<uint8_t> edid;
  uint32_t area = 0, rate = 0;
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
};

class FakeEvdi : public EvdiLibrary {
 public:
  // Device number -> status; `opens` lists the devices that open.
  FakeEvdi(std::shared_ptr<EvdiLog> log, std::map<int, Status> devices, std::vector<int> opens)
      : log_(std::move(log)), devices_(std::move(devices)), opens_(std::move(opens)) {}
  Status CheckDevice(int device) override {
    const auto it = devices_.find(device);
    return it == devices_.end() ? Status::kNotPresent : it->second;
  }
  Handle Open(int device) override {
    log_->Add("open " + std::to_string(device));
    for (int d : opens_) {
      if (d == device) return &handles_[device];
    }
    return nullptr;
  }
  void Connect(Handle h, const uint8_t* edid, size_t size, uint32_t area, uint32_t rate) override {
    log_->Add("connect " + Name(h));
    log_->edid.assign(edid, edid + size);
    log_->area = area;
    log_->rate = rate;
  }
  void Disconnect(Handle h) override { log_->Add("disconnect " + Name(h)); }
  void Close(Handle h) override { log_->Add("close " + Name(h)); }

 private:
  std::string Name(Handle h) {
    for (const auto& [device, handle] : handles_) {
      if (&handle == h) return std::to_string(device);
    }
    return "?";
  }
  std::shared_ptr<EvdiLog> log_;
  std::map<int, Status> devices_;
  std::vector<int> opens_;
  std::map<int, int> handles_;
};

// The server's providers: the GPU (source and sink) and evdi's (sink), whose output shows
// our EDID once the server has seen the connector (after `seen_after` reads).
class ProviderLayout : public test::FakeDisplayConfig {
 public:
  bool ReadProviders(std::vector<ProviderState>* out) override {
    const bool seen = ++reads > seen_after;
    *out = {{0x40, true, true, false}, {0x41, false, true, seen}};
    return true;
  }
  bool SetProviderOutputSource(unsigned long sink, unsigned long source) override {
    attached.emplace_back(sink, source);
    return true;
  }
  int seen_after = 2;
  std::atomic<int> reads{0};
  std::vector<std::pair<unsigned long, unsigned long>> attached;
};

EvdiMonitor::Sleep Sleeps(std::atomic<int>* count) {
  return [count](std::chrono::milliseconds) {
    ++*count;
    return true;
  };
}

TEST(EvdiMonitor, PlugsOurEdidIntoTheFirstDeviceThatOpensAndAttachesItsProvider) {
  auto log = std::make_shared<EvdiLog>();
  auto layout = std::make_shared<ProviderLayout>();
  std::atomic<int> sleeps{0};
  {
    EvdiMonitor monitor(
        [log] {
          // 0: not evdi's; 1: evdi's but taken (does not open); 2: free.
          return std::make_unique<FakeEvdi>(
              log, std::map<int, Status>{{0, Status::kUnrecognized}, {1, Status::kAvailable},
                                         {2, Status::kAvailable}, {3, Status::kAvailable}},
              std::vector<int>{2, 3});
        },
        layout, Sleeps(&sleeps));
    ASSERT_TRUE(monitor.Connect());
    EXPECT_TRUE(monitor.Connected());
    EXPECT_TRUE(monitor.Connect()) << "once";
    EXPECT_EQ(log->calls, (std::vector<std::string>{"open 1", "open 2", "connect 2"}));
    EXPECT_TRUE(IsVirtualMonitorEdid(log->edid.data(), log->edid.size()));
    EXPECT_EQ(log->area, 1920u * 1080u);
    EXPECT_EQ(log->rate, 1920u * 1080u * 60u);
    EXPECT_EQ(layout->attached,
              (std::vector<std::pair<unsigned long, unsigned long>>{{0x41, 0x40}}));
    EXPECT_EQ(sleeps.load(), 2) << "polled until the server listed the monitor";
  }  // the end unplugs it
  EXPECT_EQ(log->calls, (std::vector<std::string>{"open 1", "open 2", "connect 2",
                                                  "disconnect 2", "close 2"}));
}

TEST(EvdiMonitor, WithoutLibraryOrDeviceNothingIsPlugged) {
  auto log = std::make_shared<EvdiLog>();
  auto layout = std::make_shared<ProviderLayout>();
  EvdiMonitor missing([] { return std::unique_ptr<EvdiLibrary>(); }, layout);
  EXPECT_FALSE(missing.Connect());
  EvdiMonitor no_device(
      [log] { return std::make_unique<FakeEvdi>(log, std::map<int, Status>{}, std::vector<int>{}); },
      layout);
  EXPECT_FALSE(no_device.Connect());
  EXPECT_FALSE(no_device.Connected());
  no_device.Disconnect();
  EXPECT_TRUE(log->calls.empty());
  EXPECT_TRUE(layout->attached.empty());
}

// The program ends while the server has not listed the monitor yet: the wait ends at once
// and the monitor is unplugged.
TEST(EvdiMonitor, AStopEndsTheWaitForTheProvider) {
  auto log = std::make_shared<EvdiLog>();
  auto layout = std::make_shared<ProviderLayout>();
  layout->seen_after = 1000;
  std::atomic<bool> stop{false};
  std::atomic<int> sleeps{0};
  EvdiMonitor monitor(
      [log] {
        return std::make_unique<FakeEvdi>(log, std::map<int, Status>{{0, Status::kAvailable}},
                                          std::vector<int>{0});
      },
      layout, [&](std::chrono::milliseconds) {
        stop = ++sleeps >= 3;
        return true;
      });
  EXPECT_TRUE(monitor.Connect(&stop));
  EXPECT_EQ(sleeps.load(), 3);
  EXPECT_TRUE(layout->attached.empty());
  monitor.Disconnect();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"open 0", "connect 0", "disconnect 0", "close 0"}));
}

}  // namespace
}  // namespace tolvane
