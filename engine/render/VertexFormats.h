// Vertex formats: element bits, the built-in format ids 1 to 11 and the
// process-wide table of element masks registered at run time (ids from 0x81).
//
// A format key is id | secondaryKind << 8 | extra << 16: byte 0 the format
// id (0x80 | index for a registered mask), byte 1 the element kind of the
// secondary stream (0 none, 1 to 5), byte 2 a code for the back end.
#pragma once
#include <cstdint>

namespace Corvane {

class VertexFormats {
 public:
  enum Element : uint32_t {
    POSITION = 0x1,
    NORMAL = 0x2,
    TANGENT = 0x4,
    COLOR = 0x8,
    COLOR2 = 0x10,
    UV0 = 0x20,
    UV1 = 0x40,
    UV2 = 0x80,
    UV3 = 0x100,
    SKIN = 0x200,
    SECONDARY_1XFLOAT1 = 0x400,
    SECONDARY_1XFLOAT4 = 0x800,
    SECONDARY_2XFLOAT4 = 0x1000,
    SECONDARY_3XFLOAT4 = 0x2000,
    SECONDARY_4XFLOAT4 = 0x4000,
    SECONDARY_MASK = 0x7C00,
  };

  static constexpr uint32_t BUILTIN_COUNT = 12;  // ids 0 to 11; 0 is empty
  static constexpr uint32_t REGISTERED_FLAG = 0x80;
  // Table slots: index 0 is never used, so ids 0x81 to 0xC0 can be handed out.
  static constexpr uint32_t REGISTERED_CAPACITY = 65;
  static constexpr uint32_t SECONDARY_KINDS = 6;  // 0 none, 1 to 5

  // The name of exactly one element bit; null otherwise.
  static const char* GetElementName(uint32_t bit);
  // Bytes of one element bit; 0 for anything else.
  static uint32_t GetElementSize(uint32_t bit);
  // The element mask of a format key, the secondary element included.
  static uint32_t GetElementMask(uint32_t key);
  // Bytes of one vertex of a format key (both streams).
  static uint32_t GetVertexSize(uint32_t key);
  // The built-in mask of an id 0 to 11 (0 for other ids).
  static uint32_t GetBuiltinMask(uint32_t id);
  // The secondary element bit of a kind 1 to 5.
  static uint32_t GetSecondaryElement(uint32_t kind);

  // The id of a mask, registered when new; 0 when the table is full. Any thread.
  static uint32_t RegisterFormat(uint32_t mask);
  // Has the renderer build the declaration of every registered id and marks
  // the declarations created.
  static void CreateAllFormats();
  // The masks the process registers at start-up (0x67, 0x69, 0x7F).
  static void RegisterStartupFormats();

  // Number of table slots in use, slot 0 included (starts at 1).
  static uint32_t GetRegisteredCount();
  static bool AreDeclarationsCreated();
  static void SetDeclarationsCreated(bool created);
  // Empties the table; for tests that need a fresh process's state.
  static void ResetForTest();
};

}  // namespace Corvane
