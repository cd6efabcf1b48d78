// Reads arbitrary bytes as a received drop message (134) the way the network
// manager and the pick-up box read it: the id byte, the box id, then the
// records. What is taken must hold only item types 0..14 with weapon,
// power-up and grenade types in their lists, and must write back to exactly
// the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/Log.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/PickupsBox.h"
#include "engine/foundation/BitStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  if (size < 1 || data[0] != PickupsBox::ID_DROP_PICKUPS) return 0;
  BitStream stream(data + 1, size - 1);
  uint16_t box = 0;
  if (!stream.ReadU16(&box)) return 0;
  std::vector<PickupsBox::DropRecord> records;
  if (!PickupsBox::ReadDrop(stream, &records)) {
    if (!records.empty()) std::abort();
    return 0;
  }
  if (records.size() != data[3]) std::abort();
  BitStream again;
  again.WriteU8(PickupsBox::ID_DROP_PICKUPS);
  again.WriteU16(box);
  for (const PickupsBox::DropRecord& r : records) {
    if (r.iItemType < 0 || r.iItemType >= PickupeableActor::ITEM_TYPE_COUNT) std::abort();
    const bool extra = r.iItemType >= 7 && r.iItemType <= 9;
    const int32_t names[] = {PickupeableActor::WEAPON_TYPE_COUNT, PickupeableActor::POWER_UP_TYPE_COUNT,
                             PickupeableActor::GRENADE_TYPE_COUNT};
    if (extra && (r.iExtra < 0 || r.iExtra >= names[r.iItemType - 7])) std::abort();
    if (!(r.fDx >= -4.0f && r.fDx <= 4.0f && r.fDz >= -4.0f && r.fDz <= 4.0f)) std::abort();
    if (r.iNetworkId < 0 || r.iNetworkId > 0xFFFF) std::abort();
  }
  WriteDropRecords(again, records);
  const std::vector<uint8_t>& written = again.GetData();
  if (written.size() > size || std::memcmp(written.data(), data, written.size()) != 0) std::abort();
  return 0;
}
