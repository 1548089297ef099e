#include "engine/input/input_event_record.h"

#include "link/byte_order.h"

namespace tolvane {
namespace {

void ReadFields(wire::Reader& r, InputEventRecord* out) {
  out->x = r.Le32s();
  out->y = r.Le32s();
  out->field3 = r.Le32s();
  out->index = r.Le32s();
  out->field5 = r.Le32s();
}

}  // namespace

bool ParseInputEventRecord(const uint8_t* data, size_t size, InputEventRecord* out) {
  wire::Reader r(data, size);
  InputEventRecord record;
  ReadFields(r, &record);
  if (!r.ok()) return false;
  *out = record;
  return true;
}

bool ParseDongleTouchRecord(const uint8_t* data, size_t size, DongleTouchRecord* out) {
  wire::Reader r(data, size);
  DongleTouchRecord record;
  record.type = r.Le32s();
  ReadFields(r, &record.event);
  if (!r.ok()) return false;
  *out = record;
  return true;
}

bool ParseKeyCode(const uint8_t* data, size_t size, uint32_t* out) {
  wire::Reader r(data, size);
  const uint32_t code = r.Le32();
  if (!r.ok()) return false;
  *out = code;
  return true;
}

}  // namespace tolvane
