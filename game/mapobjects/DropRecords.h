// The records of a pick-up box's drop message (134) after the box id: u8
// count, then per pick-up u16 network id, u8 item type, one more u8 for items
// 7, 8 and 9 (weapon, power-up or grenade type), and the offsets from the box
// as Q8[-4, 4] x and z.
#pragma once
#include <cstdint>
#include <vector>

class BitStream;

struct DropRecord {
  int32_t iNetworkId = 0;  // 0..65535
  int32_t iItemType = 0;
  int32_t iExtra = 0;  // weapon, power-up or grenade type of items 7, 8, 9
  float fDx = 0.0f, fDz = 0.0f;
};

// At most 255 records are written (the rest are left out).
void WriteDropRecords(BitStream& stream, const std::vector<DropRecord>& records);
// False with the reason when the records are cut short or hold a value out of
// range; records is left alone then.
bool ReadDropRecords(BitStream& stream, std::vector<DropRecord>* records, const char** why);
