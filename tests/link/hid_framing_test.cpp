/*
 * Checks the HID wire format. It covers how HidClient splits a command into 4096-byte reports with
 * a head and payload from offset 32, the sequence counter that all commands share, and the records
 * for envelopes, cast notices and echoes. It also covers envelope parsing, how HidMessageAssembler
 * joins reports into messages and drops what does not continue, report lengths read from a HID
 * report descriptor, and the hello record with its display size. A fresh OpenLink is used wherever
 * the sequence must start at 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "link/byte_order.h"
#include "link/dongle_commands.h"
#include "link/dongle_hello.h"
#include "link/dongle_records.h"
#include "link/hid_client.h"
#include "link/hid_message_assembler.h"
#include "link/hid_report_header.h"
#include "tests/peers/fake_dongle.h"

namespace tolvane {
namespace {

using test::FakeDongle;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The values i*7+3 make each byte depend on its position, so a chunk copied from the wrong
  // offset fails the compare.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

struct OpenLink {
  std::shared_ptr<FakeDongle> dongle = std::make_shared<FakeDongle>();
  std::unique_ptr<HidClient> client;
  OpenLink() {
    HidClient::Options o;
    o.transport = dongle;
    o.heartbeatThread = false;
    o.helloInfo = [] { return DongleHelloInfo{}; };
    client = std::make_unique<HidClient>(o);
    EXPECT_TRUE(client->Open());
  }
};

// chunks holds the expected chunk length of each report, and count is the report count every head
// must carry.
struct SplitCase {
  size_t length;
  std::vector<uint16_t> chunks;  // one per report
  uint16_t count;
};

TEST(HidFraming, CommandsSplitIntoWholeReportsWithTheirHead) {
  // An empty payload still sends one report, with chunk length 0 and count 0. 4064 bytes fill one
  // report exactly, and 4065 spill one byte into a second.
  const SplitCase cases[] = {
      {0, {0}, 0},
      {1, {1}, 1},
      {4064, {4064}, 1},
      {4065, {4064, 1}, 2},
      {2 * 4064 + 1, {4064, 4064, 1}, 3},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.length);
    OpenLink link;
    const auto payload = Pattern(c.length);
    const int sent = link.client->Send(HID_CMD_AUDIO, c.length ? payload.data() : nullptr,
                                       static_cast<int>(c.length));
    const auto reports = link.dongle->Reports();
    ASSERT_EQ(reports.size(), c.chunks.size());
    // Send returns the bytes written, which is 4096 per report, not the payload length.
    EXPECT_EQ(sent, static_cast<int>(4096 * reports.size()));
    size_t offset = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
      const auto& r = reports[i];
      ASSERT_EQ(r.size(), 4096u);
      // The head layout is: offset 0 report id 8, 1 command, 2 to 7 the magic, 8 sequence, 10
      // count, 12 index, 14 chunk length. The payload starts at 32.
      EXPECT_EQ(r[0], 8);
      EXPECT_EQ(r[1], HID_CMD_AUDIO);
      EXPECT_EQ(std::memcmp(&r[2], "VOSKAN", 6), 0);
      EXPECT_EQ(wire::ReadLe16(&r[8]), 1);  // the first message of a link
      EXPECT_EQ(wire::ReadLe16(&r[10]), c.count);
      EXPECT_EQ(wire::ReadLe16(&r[12]), i);
      EXPECT_EQ(wire::ReadLe16(&r[14]), c.chunks[i]);
      if (c.chunks[i] > 0) {
        EXPECT_EQ(std::memcmp(&r[32], payload.data() + offset, c.chunks[i]), 0);
      }
      offset += c.chunks[i];
    }
    EXPECT_EQ(offset, c.length);
  }
}

TEST(HidFraming, SequenceStartsAtOneIsSharedByAllCommandsAndWraps) {
  OpenLink link;
  const uint8_t one = 0x31;
  std::vector<uint16_t> seen;
  // 65538 sends alternate two commands. Only the sequences of the first two and the last four are
  // kept. The records are cleared every 1024 sends to keep memory small.
  for (int i = 0; i < 65536 + 2; ++i) {
    link.client->Send(i % 2 ? HID_CMD_CLOSING : HID_CMD_ECHO, &one, 1);
    if (i < 2 || i >= 65534) seen.push_back(wire::ReadLe16(&link.dongle->Reports().back()[8]));
    if (i % 1024 == 1023) link.dongle->ClearRecords();
  }
  // The counter starts at 1, passes 65535, wraps to 0 and goes on, so 0 is used after a wrap.
  EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2, 65535, 0, 1, 2}));
}

TEST(HidFraming, ClosedLinkSendsNothing) {
  auto dongle = std::make_shared<FakeDongle>();
  HidClient::Options o;
  o.transport = dongle;
  o.heartbeatThread = false;
  HidClient client(o);
  const uint8_t b = 1;
  // Before Open, and again after Close, sends return -1 and write nothing.
  EXPECT_EQ(client.Send(HID_CMD_VIDEO, &b, 1), -1);
  EXPECT_EQ(client.SendEnvelope(0x4100, &b, 1), -1);
  ASSERT_TRUE(client.Open());
  client.Close();
  EXPECT_EQ(client.Send(HID_CMD_AUDIO, &b, 1), -1);
  EXPECT_TRUE(dongle->Reports().empty());
}

TEST(HidFraming, RecordBytes) {
  OpenLink link;
  const std::vector<uint8_t> msg = {0xAA, 0xBB, 0xCC};
  link.client->SendEnvelope(0x4100, msg.data(), 3);
  link.client->SendEnvelope(0x210B, nullptr, 0);
  link.client->SendCastStart(5, 1920, 1080);
  link.client->SendCastStop(1);
  const auto cmds = link.dongle->Commands();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[0].command, HID_CMD_ENVELOPE);
  // An envelope is a LE32 type, a LE32 length and the payload, so type 0x4100 becomes 00 41 00 00.
  EXPECT_EQ(cmds[0].payload,
            (std::vector<uint8_t>{0x00, 0x41, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(cmds[1].payload, (std::vector<uint8_t>{0x0B, 0x21, 0, 0, 0, 0, 0, 0}));
  auto u32s = [](const std::vector<uint8_t>& p) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i + 4 <= p.size(); i += 4) v.push_back(wire::ReadLe32(&p[i]));
    return v;
  };
  EXPECT_EQ(cmds[2].command, HID_CMD_CAST_NOTICE);
  // A cast notice is seven LE32 words, the first being 28 = 7 × 4. SendCastStart(5, 1920, 1080)
  // gives {28, 1, 1920, 1080, 0, 5, 0}, and SendCastStop(1) puts 0 in the second word, zeros for
  // the size and 1 in the sixth.
  EXPECT_EQ(u32s(cmds[2].payload), (std::vector<uint32_t>{28, 1, 1920, 1080, 0, 5, 0}));
  EXPECT_EQ(u32s(cmds[3].payload), (std::vector<uint32_t>{28, 0, 0, 0, 0, 1, 0}));
  const auto echo = BuildDongleEcho(2);
  ASSERT_EQ(echo.size(), 160u);
  // An echo is 160 bytes: its own length, the counter, then zeros.
  EXPECT_EQ(wire::ReadLe32(&echo[0]), 160u);
  EXPECT_EQ(wire::ReadLe32(&echo[4]), 2u);
  for (size_t i = 8; i < 160; ++i) ASSERT_EQ(echo[i], 0) << i;
}

TEST(HidFraming, EnvelopeParsingRefusesShortOrOverstatedInput) {
  const std::vector<uint8_t> ok = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9};
  auto v = ParseDongleEnvelope(ok.data(), ok.size());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, 1u);
  EXPECT_EQ(v->length, 2u);
  // Seven bytes are one short of the 8-byte envelope head. In the second input, the stated length
  // 0xFFFFFFFF is far beyond the one byte that follows.
  EXPECT_FALSE(ParseDongleEnvelope(ok.data(), 7));
  const std::vector<uint8_t> lying = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9};
  EXPECT_FALSE(ParseDongleEnvelope(lying.data(), lying.size()));
}

// --- reassembly ---

std::vector<uint8_t> Report(uint8_t cmd, uint16_t seq, uint16_t count, uint16_t index,
                            uint16_t chunk, uint8_t fill) {
  std::vector<uint8_t> r(4096, 0);
  WriteHidReportHeader(r.data(), {8, cmd, seq, count, index, chunk});
  // Clamping to 4064 keeps the fill inside the buffer even when a case states a chunk longer than
  // a report holds.
  std::memset(r.data() + 32, fill, std::min<size_t>(chunk, 4064));
  return r;
}

struct AssemblyCase {
  const char* name;
  std::vector<std::vector<uint8_t>> reports;
  int completes_at;      // index of the report that completes, -1 for never
  size_t length;
};

TEST(HidMessageAssembler, JoinsInOrderAndDropsWhatDoesNotContinue) {
  // In "gap dropped", index 2 arrives before index 1 and is dropped. Index 1 then continues the
  // message, and the second index 2 completes it with 4064 × 2 + 1 bytes. A report with another
  // sequence is dropped without ending the message. A new index 0 abandons a partial message.
  // After a completed message and Reset, an index 1 with no start is ignored.
  const AssemblyCase cases[] = {
      {"single", {Report(101, 5, 1, 0, 10, 1)}, 0, 10},
      {"in order", {Report(104, 5, 2, 0, 4064, 1), Report(104, 5, 2, 1, 6, 2)}, 1, 4070},
      {"gap dropped",
       {Report(104, 5, 3, 0, 4064, 1), Report(104, 5, 3, 2, 4064, 3),
        Report(104, 5, 3, 1, 4064, 2), Report(104, 5, 3, 2, 1, 3)},
       3, 4064 * 2 + 1},
      {"wrong sequence dropped",
       {Report(104, 5, 2, 0, 4064, 1), Report(104, 6, 2, 1, 1, 2), Report(104, 5, 2, 1, 2, 2)},
       2, 4066},
      {"index 0 restarts",
       {Report(104, 5, 2, 0, 4064, 1), Report(101, 9, 1, 0, 7, 4)}, 1, 7},
      {"count 0 never delivered", {Report(101, 5, 0, 0, 0, 0), Report(101, 5, 0, 1, 0, 0)}, -1, 0},
      {"stray continuation after a message",
       {Report(101, 0, 1, 0, 3, 1), Report(101, 0, 2, 1, 3, 1)}, 0, 3},
      {"chunk longer than a report", {Report(101, 5, 1, 0, 4065, 1)}, -1, 0},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HidMessageAssembler a(4096);
    int completed = -1;
    size_t length = 0;
    for (size_t i = 0; i < c.reports.size(); ++i) {
      // A message may complete only once per case. The loop calls Reset after each completion
      // before the next report.
      if (a.Feed(c.reports[i].data(), c.reports[i].size())) {
        ASSERT_EQ(completed, -1) << "completed twice";
        completed = static_cast<int>(i);
        length = a.length();
        a.Reset();
      }
    }
    EXPECT_EQ(completed, c.completes_at);
    EXPECT_EQ(length, c.length);
  }
}

TEST(HidMessageAssembler, PayloadBytesArriveIntact) {
  HidMessageAssembler a(4096);
  const auto payload = Pattern(4064 * 2 + 100);
  auto reports = FakeDongle::SplitIntoReports(104, payload, 77);
  bool done = false;
  for (auto& r : reports) done = a.Feed(r.data(), r.size());
  ASSERT_TRUE(done);
  EXPECT_EQ(a.command(), 104);
  ASSERT_EQ(a.length(), payload.size());
  EXPECT_EQ(std::memcmp(a.data(), payload.data(), payload.size()), 0);
}

TEST(HidMessageAssembler, RefusesMessagesBeyondCapacity) {
  HidMessageAssembler a(4096);
  // 387 full chunks fit in 1,572,864 bytes; the 388th does not.
  const uint16_t count = 400;
  bool completed = false;
  for (uint16_t i = 0; i < count; ++i) {
    auto r = Report(104, 3, count, i, 4064, static_cast<uint8_t>(i));
    completed |= a.Feed(r.data(), r.size());
  }
  EXPECT_FALSE(completed);
  // The assembler still works afterwards.
  auto r = Report(101, 4, 1, 0, 5, 1);
  EXPECT_TRUE(a.Feed(r.data(), r.size()));
  EXPECT_EQ(a.length(), 5u);
}

TEST(HidMessageAssembler, HostileReportsNeverCrash) {
  HidMessageAssembler a(4096);
  // Random reports get index round % 5 and sequence 1, so many look like starts or continuations.
  // Each is fed whole and then cut to 0 to 39 bytes, which is often shorter than the head. Reset
  // follows any completion.
  uint32_t x = 12345;
  std::vector<uint8_t> r(4096);
  for (int round = 0; round < 3000; ++round) {
    for (auto& b : r) {
      x = x * 1103515245 + 12345;
      b = static_cast<uint8_t>(x >> 16);
    }
    wire::WriteLe16(&r[12], static_cast<uint16_t>(round % 5));
    wire::WriteLe16(&r[8], 1);
    if (a.Feed(r.data(), r.size())) a.Reset();
    if (a.Feed(r.data(), static_cast<size_t>(round % 40))) a.Reset();
  }
  SUCCEED();
}

// --- report lengths from the descriptor ---

TEST(HidReportDescriptor, LengthsOfTheLargestReports) {
  const std::vector<uint8_t> vendor = {
      0x06, 0x00, 0xFF,  // usage page (vendor)
      0x09, 0x01, 0xA1, 0x01,  // usage, collection
      0x85, 0x08,              // report id 8
      0x75, 0x08,              // report size 8
      0x96, 0xFF, 0x0F,        // report count 4095
      0x09, 0x02, 0x81, 0x02,  // input
      0x09, 0x03, 0x91, 0x02,  // output
      0x85, 0x09, 0x95, 0x04, 0x91, 0x02,  // report 9: 4-byte output
      0xC0};
  // With a report id, a length is count × size / 8 plus one id byte, so 4095 + 1 = 4096. Report
  // 9's smaller output does not replace the larger one.
  const HidReportLengths l = ParseReportLengths(vendor.data(), vendor.size());
  EXPECT_EQ(l.input, 4096);
  EXPECT_EQ(l.output, 4096);
  const std::vector<uint8_t> no_ids = {0x75, 0x08, 0x95, 0x40, 0x81, 0x02};
  // Without report ids no byte is added, so the input is 64. There is no output item, so the
  // output length is 0.
  EXPECT_EQ(ParseReportLengths(no_ids.data(), no_ids.size()).input, 64);
  EXPECT_EQ(ParseReportLengths(no_ids.data(), no_ids.size()).output, 0);
  const std::vector<uint8_t> truncated = {0x75, 0x08, 0x96, 0xFF};
  // Item 0x96 needs two data bytes and only one is present, so nothing is counted.
  EXPECT_EQ(ParseReportLengths(truncated.data(), truncated.size()).input, 0);
}

// --- hello ---

TEST(DongleHello, DisplaySizeIsTheLastModeLargerThanTheScreen) {
  const DisplayModeSize screen{1920, 1080};
  EXPECT_EQ(HelloDisplaySize(screen, {}).width, 1920);
  // Both 3840x2160 and 2560x1440 are larger than the screen, and the later one in the list is
  // chosen.
  const auto size = HelloDisplaySize(
      screen, {{3840, 2160}, {1280, 720}, {2560, 1440}, {1920, 1080}, {1600, 900}});
  EXPECT_EQ(size.width, 2560);
  EXPECT_EQ(size.height, 1440);
  // Neither mode is larger than the screen, since one equals it, so the screen size itself is
  // used.
  const auto none = HelloDisplaySize(screen, {{1280, 1024}, {1920, 1080}});
  EXPECT_EQ(none.width, 1920);
  EXPECT_EQ(none.height, 1080);
}

TEST(DongleHello, Layout) {
  DongleHelloInfo info;
  info.osVersion = "6.1.0.0";
  info.productName = std::string(70, 'P');
  info.appVersion = 0x01000DA0;
  info.userName = "\xC3\xA9lise";  // "élise"
  info.screen = {1366, 768};
  info.modes = {{1920, 1080}, {1024, 768}};
  const auto h = BuildDongleHello(info);
  // The layout is: offset 0 total size, 4 the value 1, 8 OS version, 40 a product name cut to 63
  // bytes with a NUL at 103, 104 app version, 108 user name, and 172 and 174 the display size.
  // That size is 1920x1080, the only mode larger than 1366x768.
  ASSERT_EQ(h.size(), 176u);
  EXPECT_EQ(wire::ReadLe32(&h[0]), 176u);
  EXPECT_EQ(wire::ReadLe32(&h[4]), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&h[8]), "6.1.0.0");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[40])), std::string(63, 'P'));
  EXPECT_EQ(h[103], 0);
  EXPECT_EQ(wire::ReadLe32(&h[104]), 0x01000DA0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&h[108]), "\xC3\xA9lise");
  EXPECT_EQ(wire::ReadLe16(&h[172]), 1920);
  EXPECT_EQ(wire::ReadLe16(&h[174]), 1080);

  // The limit counts characters, not bytes. 62 'u' plus one two-byte character make 63 characters
  // in 64 bytes. The stored name keeps only the 62 'u', so the two-byte character is dropped whole
  // rather than split.
  info.userName = std::string(64, 'u');  // over 63 characters: left empty
  EXPECT_EQ(BuildDongleHello(info)[108], 0);
  info.userName = std::string(62, 'u') + "\xC3\xA9";  // 63 characters, 64 bytes
  const auto cut = BuildDongleHello(info);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&cut[108])), std::string(62, 'u'));
}

TEST(DongleHello, GatheredInfoLooksLikeThisMachine) {
  // This gathers from the real machine, so only non-empty values are checked.
  const DongleHelloInfo info = GatherDongleHelloInfo();
  EXPECT_FALSE(info.osVersion.empty());
  EXPECT_FALSE(info.productName.empty());
  EXPECT_NE(info.appVersion, 0u);
}

}  // namespace
}  // namespace tolvane
