/*
 * Edits a shader's SPIR-V words in place, in three passes that share no state beyond those words:
 * one moves integer and bool registers out of the constant block, one turns a vertex shader's
 * POSITION output into the position built-in, one widens narrow varyings to four components. Each
 * pass parses the words into a Module, scans it for types and decorations, decides what to change,
 * and writes the module back as its last step. A pass that returns earlier leaves the caller's
 * words as they were.
 */
#include "platform/d3dx/SpirvEdits.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

namespace Platform::D3DX {

namespace {

// Opcode numbers fixed by the SPIR-V binary format. The list order means nothing, but
// IsTypeOrConstant and the OP_FUNCTION comparison in WidenVaryings test ranges of these numbers.
enum Op : uint32_t {
    OP_NAME = 5,
    OP_MEMBER_NAME = 6,
    OP_ENTRY_POINT = 15,
    OP_TYPE_BOOL = 20,
    OP_TYPE_INT = 21,
    OP_TYPE_FLOAT = 22,
    OP_TYPE_VECTOR = 23,
    OP_TYPE_MATRIX = 24,
    OP_TYPE_ARRAY = 28,
    OP_TYPE_STRUCT = 30,
    OP_TYPE_POINTER = 32,
    OP_CONSTANT = 43,
    OP_CONSTANT_COMPOSITE = 44,
    OP_FUNCTION = 54,
    OP_FUNCTION_CALL = 57,
    OP_VARIABLE = 59,
    OP_LOAD = 61,
    OP_STORE = 62,
    OP_COPY_MEMORY = 63,
    OP_COPY_MEMORY_SIZED = 64,
    OP_ACCESS_CHAIN = 65,
    OP_IN_BOUNDS_ACCESS_CHAIN = 66,
    OP_PTR_ACCESS_CHAIN = 67,
    OP_COPY_OBJECT = 83,
    OP_VECTOR_SHUFFLE = 79,
    OP_COMPOSITE_CONSTRUCT = 80,
    OP_COMPOSITE_EXTRACT = 81,
    OP_DECORATE = 71,
    OP_MEMBER_DECORATE = 72,
    OP_DECORATE_STRING = 5632,
    OP_MEMBER_DECORATE_STRING = 5633,
};

// Decoration numbers of the same format. They sit in word 2 of OP_DECORATE but in word 3 of
// OP_MEMBER_DECORATE, where the member index comes first.
enum Decoration : uint32_t {
    DEC_BLOCK = 2,
    DEC_ROW_MAJOR = 4,
    DEC_ARRAY_STRIDE = 6,
    DEC_MATRIX_STRIDE = 7,
    DEC_BUILTIN = 11,
    DEC_LOCATION = 30,
    DEC_BINDING = 33,
    DEC_DESCRIPTOR_SET = 34,
    DEC_OFFSET = 35,
    DEC_USER_SEMANTIC = 5635,
};

// Storage classes appear both in OP_VARIABLE (word 3) and in the pointer type it uses (word 2).
// The two must agree, so a variable given a new type needs a pointer type of the same storage
// class.
constexpr uint32_t STORAGE_INPUT = 1;
constexpr uint32_t STORAGE_UNIFORM = 2;
constexpr uint32_t STORAGE_OUTPUT = 3;
constexpr uint32_t BUILTIN_POSITION = 0;
constexpr uint32_t MODEL_VERTEX = 0;
constexpr uint32_t MODEL_FRAGMENT = 4;
// Bit pattern of 1.0f, as OP_CONSTANT stores a float as its raw word.
constexpr uint32_t FLOAT_ONE = 0x3F800000u;
constexpr size_t HEADER_WORDS = 5;

using Inst = std::vector<uint32_t>;

// The low half of the first word is the opcode, the high half the instruction's length in words,
// itself included. The instruction must not be empty; Parse ensures that by refusing length 0.
uint32_t Opcode(const Inst& inst) { return inst[0] & 0xFFFFu; }

// Instructions of a module; the five header words are kept apart.
struct Module {
    // Word 3 is the id bound: ids in use are below it.
    std::vector<uint32_t> header;
    std::vector<Inst> insts;

    // Cuts the words into instructions by the length in each first word. Length 0 would keep the
    // loop on the spot and a length past the end would read outside the vector, so both refuse the
    // module. Operand counts per opcode are not checked here.
    bool Parse(const std::vector<uint32_t>& words) {
        if (words.size() < HEADER_WORDS) return false;
        header.assign(words.begin(), words.begin() + HEADER_WORDS);
        for (size_t i = HEADER_WORDS; i < words.size();) {
            uint32_t count = words[i] >> 16;
            if (count == 0 || i + count > words.size()) return false;
            insts.emplace_back(words.begin() + i, words.begin() + i + count);
            i += count;
        }
        return true;
    }

    // The header goes out with the bound that NewId has raised; without that the new ids would lie
    // outside it.
    void Write(std::vector<uint32_t>& words) const {
        words = header;
        for (const Inst& inst : insts) words.insert(words.end(), inst.begin(), inst.end());
    }

    // The old bound is the first unused id: a bound of 50 hands out 50 and becomes 51.
    uint32_t NewId() { return header[3]++; }
};

// The length counts the first word too: OP_TYPE_INT (21) with three operands starts with
// 0x00040015.
Inst MakeInst(uint32_t op, std::initializer_list<uint32_t> operands) {
    Inst inst;
    inst.push_back((static_cast<uint32_t>(operands.size() + 1) << 16) | op);
    inst.insert(inst.end(), operands.begin(), operands.end());
    return inst;
}

// Literal string operand starting at word index first.
std::string LiteralString(const Inst& inst, size_t first) {
    std::string text;
    for (size_t i = first; i < inst.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            // Characters are packed four to a word, lowest byte first; a zero byte ends the text,
            // or else the end of the instruction does.
            char c = static_cast<char>((inst[i] >> (8 * b)) & 0xFF);
            if (c == 0) return text;
            text += c;
        }
    }
    return text;
}

void AppendString(Inst& inst, const std::string& text) {
    // The extra word leaves room for the terminating zero: 4 characters take 2 words, 17 take 5.
    // The resize fills with zeros, so the characters can be OR-ed in and the padding is already
    // right.
    size_t words = text.size() / 4 + 1;
    size_t at = inst.size();
    inst.resize(at + words, 0);
    for (size_t i = 0; i < text.size(); ++i)
        inst[at + i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * (i % 4));
    // The length in the first word has to follow the new size, or the next Parse would cut the
    // module in the wrong place.
    inst[0] = (static_cast<uint32_t>(inst.size()) << 16) | Opcode(inst);
}

// Lookup tables over one module. defs points into the module's own instructions, so it holds only
// until that vector is resized or replaced; SplitRegisterBlock therefore collects its new
// instructions in separate vectors.
struct TypeInfo {
    std::unordered_map<uint32_t, const Inst*> defs;     // result id -> defining instruction
    std::unordered_map<uint32_t, uint32_t> arrayStride;  // array type -> stride
    std::unordered_map<uint32_t, uint32_t> constants;    // 32-bit integer constant id -> value
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> matrixStride;  // (struct, member) -> stride
    std::set<std::pair<uint32_t, uint32_t>> rowMajor;                // (struct, member)
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets;       // (struct, member) -> offset
};

// True for the instructions whose result the passes look up by id. A type has its result id in
// word 1, a constant in word 2 after its type, so callers pick the word by opcode.
bool IsTypeOrConstant(uint32_t op) {
    return (op >= OP_TYPE_BOOL && op <= 39) || op == OP_CONSTANT;
}

// Scalar component kind of a type: 'f' float, 'i' integer, 'b' bool, '?' other.
char ComponentKind(const TypeInfo& types, uint32_t type) {
    // Arrays, matrices and vectors are peeled one layer per turn, the element type being word 2:
    // an array of float4x4 goes array, matrix, vector, float and gives 'f'. The limit ends a chain
    // of types that refers to itself.
    for (int depth = 0; depth < 16; ++depth) {
        auto it = types.defs.find(type);
        if (it == types.defs.end()) return '?';
        const Inst& def = *it->second;
        switch (Opcode(def)) {
            case OP_TYPE_FLOAT: return 'f';
            case OP_TYPE_INT: return 'i';
            case OP_TYPE_BOOL: return 'b';
            case OP_TYPE_VECTOR:
            case OP_TYPE_MATRIX:
            case OP_TYPE_ARRAY: type = def[2]; break;
            // A struct has a kind only when its members agree. Float next to int gives '?', as
            // does an empty struct, and SplitRegisterBlock refuses '?' in either register range.
            case OP_TYPE_STRUCT: {
                char kind = 0;
                for (size_t m = 2; m < def.size(); ++m) {
                    char member = ComponentKind(types, def[m]);
                    if (kind && member != kind) return '?';
                    kind = member;
                }
                return kind ? kind : '?';
            }
            default: return '?';
        }
    }
    return '?';
}

// Size in bytes of an integer-register member type (scalars, vectors, arrays).
uint32_t IntMemberSize(const TypeInfo& types, uint32_t type) {
    // A type that cannot be sized counts as 16 bytes, one register. An int3 gives 12, an array of
    // two int4 with stride 16 gives 32.
    auto it = types.defs.find(type);
    if (it == types.defs.end()) return 16;
    const Inst& def = *it->second;
    switch (Opcode(def)) {
        case OP_TYPE_INT:
        case OP_TYPE_FLOAT: return def[2] / 8;
        case OP_TYPE_VECTOR: return def[3] * IntMemberSize(types, def[2]);
        case OP_TYPE_ARRAY: {
            auto stride = types.arrayStride.find(type);
            auto length = types.constants.find(def[3]);
            if (stride == types.arrayStride.end() || length == types.constants.end()) return 16;
            return stride->second * length->second;
        }
        default: return 16;
    }
}

// Bytes a block member occupies, from its type and the layout decorations of
// the structure it belongs to.
uint32_t MemberSize(const TypeInfo& types, uint32_t type, uint32_t parent, uint32_t index, int depth = 0) {
    // The parent struct and member index are passed along because the stride and row order of a
    // matrix are decorations of the member, not of the matrix type.
    auto it = types.defs.find(type);
    if (it == types.defs.end() || depth > 16) return 16;
    const Inst& def = *it->second;
    switch (Opcode(def)) {
        case OP_TYPE_INT:
        case OP_TYPE_FLOAT: return def[2] / 8;
        case OP_TYPE_VECTOR: return def[3] * MemberSize(types, def[2], 0, 0, depth + 1);
        case OP_TYPE_MATRIX: {
            // The stride separates columns, or rows when the member is row-major. Four columns of
            // float3 with stride 16 take 4 * 16 = 64 bytes by columns and 3 * 16 = 48 by rows.
            auto stride = types.matrixStride.find({parent, index});
            uint32_t step = stride == types.matrixStride.end() ? 16 : stride->second;
            auto column = types.defs.find(def[2]);
            uint32_t rows = column == types.defs.end() ? 4 : (*column->second)[3];
            return (types.rowMajor.count({parent, index}) ? rows : def[3]) * step;
        }
        case OP_TYPE_ARRAY: {
            auto stride = types.arrayStride.find(type);
            auto length = types.constants.find(def[3]);
            if (length == types.constants.end()) return 16;
            // Without a stride decoration the element's own size serves as the step; parent and
            // index stay the same so that an array of matrices still finds its matrix stride.
            uint32_t step = stride != types.arrayStride.end() ? stride->second
                                                             : MemberSize(types, def[2], parent, index, depth + 1);
            return step * length->second;
        }
        case OP_TYPE_STRUCT: {
            // Takes the furthest end rather than the last member's, as offsets need not ascend,
            // and rounds up to a whole register: an end at byte 20 gives 32.
            uint32_t end = 0;
            for (size_t m = 2; m < def.size(); ++m) {
                uint32_t member = static_cast<uint32_t>(m - 2);
                auto offset = types.offsets.find({type, member});
                uint32_t at = offset == types.offsets.end() ? 0 : offset->second;
                end = std::max(end, at + MemberSize(types, def[m], type, member, depth + 1));
            }
            return (end + 15) / 16 * 16;
        }
        default: return 16;
    }
}

// A member of a constant block. index is its position in the original struct and stays so through
// sorting and splitting, as remap is keyed by it; offset changes when the member is given a new
// register.
struct Member {
    uint32_t index = 0;
    uint32_t type = 0;
    uint32_t offset = 0;
    std::string name;
};

}  // namespace

// First gives the float constants named in unplaced the lowest free registers below
// floatRegisters, then moves the members at or above INT_BOOL_BASE_OFFSET into a block of their
// own that starts at byte 0. Returns false with error set when the constants cannot be laid out
// that way or the block is used in a way that cannot be rewritten. Every refusal comes before the
// words are written, so they are then unchanged.
bool SplitRegisterBlock(std::vector<uint32_t>& words, const std::set<std::string>& unplaced,
                        uint32_t floatRegisters, std::string& error) {
    Module module;
    if (!module.Parse(words)) {
        error = "malformed SPIR-V";
        return false;
    }
    TypeInfo types;
    std::unordered_map<uint32_t, bool> blockTypes;
    std::map<std::pair<uint32_t, uint32_t>, std::string> memberNames;
    uint32_t signedIntType = 0;
    uint32_t maxBinding = 0;
    for (const Inst& inst : module.insts) {
        uint32_t op = Opcode(inst);
        if (IsTypeOrConstant(op) && inst.size() >= 2) {
            uint32_t result = op == OP_CONSTANT ? inst[2] : inst[1];
            types.defs[result] = &inst;
            // Member index constants created later get this type. 0 stands for not found, as 0 is
            // not a valid SPIR-V id.
            if (op == OP_TYPE_INT && inst.size() == 4 && inst[2] == 32 && inst[3] == 1 && !signedIntType)
                signedIntType = inst[1];
        }
        if (op == OP_DECORATE && inst.size() >= 3) {
            if (inst[2] == DEC_BLOCK) blockTypes[inst[1]] = true;
            if (inst[2] == DEC_ARRAY_STRIDE && inst.size() >= 4) types.arrayStride[inst[1]] = inst[3];
            // The highest binding in use, so that the new block can take the next number.
            if (inst[2] == DEC_BINDING && inst.size() >= 4) maxBinding = std::max(maxBinding, inst[3]);
        }
        if (op == OP_MEMBER_DECORATE && inst.size() >= 5 && inst[3] == DEC_OFFSET)
            types.offsets[{inst[1], inst[2]}] = inst[4];
        if (op == OP_MEMBER_DECORATE && inst.size() >= 5 && inst[3] == DEC_MATRIX_STRIDE)
            types.matrixStride[{inst[1], inst[2]}] = inst[4];
        if (op == OP_MEMBER_DECORATE && inst.size() >= 4 && inst[3] == DEC_ROW_MAJOR)
            types.rowMajor.insert({inst[1], inst[2]});
        if (op == OP_MEMBER_NAME && inst.size() >= 4) memberNames[{inst[1], inst[2]}] = LiteralString(inst, 3);
    }
    // Runs once defs is complete, so the type of a constant is found whatever the order. Signed
    // and unsigned constants both count, as either may give an array length or a member index.
    for (const auto& [id, def] : types.defs) {
        if (Opcode(*def) != OP_CONSTANT || def->size() != 4) continue;
        auto type = types.defs.find((*def)[1]);
        if (type != types.defs.end() && Opcode(*type->second) == OP_TYPE_INT && (*type->second)[2] == 32)
            types.constants[id] = (*def)[3];
    }

    // The uniform block that holds registers beyond c255.
    uint32_t blockVar = 0, blockType = 0;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> newOffsets;  // (struct, member) -> placed offset
    std::vector<Member> members;
    for (const Inst& inst : module.insts) {
        if (Opcode(inst) != OP_VARIABLE || inst.size() < 4 || inst[3] != STORAGE_UNIFORM) continue;
        auto pointer = types.defs.find(inst[1]);
        if (pointer == types.defs.end() || Opcode(*pointer->second) != OP_TYPE_POINTER) continue;
        uint32_t pointee = (*pointer->second)[3];
        auto structDef = types.defs.find(pointee);
        // Uniform variables also include samplers or other types in this storage class; only
        // structs decorated as blocks hold constants.
        if (structDef == types.defs.end() || Opcode(*structDef->second) != OP_TYPE_STRUCT || !blockTypes[pointee])
            continue;
        std::vector<Member> list;
        bool high = false;
        for (size_t m = 2; m < structDef->second->size(); ++m) {
            Member member;
            member.index = static_cast<uint32_t>(m - 2);
            member.type = (*structDef->second)[m];
            auto offset = types.offsets.find({pointee, member.index});
            member.offset = offset == types.offsets.end() ? 0 : offset->second;
            auto name = memberNames.find({pointee, member.index});
            member.name = name == memberNames.end() ? "?" : name->second;
            // An offset from this base upward stands for an integer or bool register, a lower one
            // for float register offset / 16.
            high = high || member.offset >= INT_BOOL_BASE_OFFSET;
            list.push_back(member);
        }
        // Constants declared without a register take the first free float
        // registers, as the Direct3D compiler places them; glslang packs them
        // after the previous member, which can alias a register in use.
        std::vector<std::pair<uint32_t, uint32_t>> taken;  // [first, end) registers
        // Half-open range of registers that a member touches, even in part. Offset 28 with 8 bytes
        // runs into the next register: first 28 / 16 = 1, end (28 + 8 + 15) / 16 = 3, so c1 and
        // c2.
        auto registersOf = [&](const Member& member) {
            uint32_t size = MemberSize(types, member.type, pointee, member.index);
            return std::make_pair(member.offset / 16, (member.offset + size + 15) / 16);
        };
        // Members with a register of their own are reserved over the whole list first, so an
        // unplaced constant cannot take a register that a later member claims.
        for (const Member& member : list)
            if (!unplaced.count(member.name) && member.offset < INT_BOOL_BASE_OFFSET)
                taken.push_back(registersOf(member));
        for (Member& member : list) {
            // Unplaced constants of another kind keep their offset; if that lies among the float
            // registers, the check below refuses them.
            if (!unplaced.count(member.name) || ComponentKind(types, member.type) != 'f') continue;
            auto [first, end] = registersOf(member);
            const uint32_t count = end - first;
            bool placed = false;
            // First fit. With c0..c3 and c5 taken, a one-register constant gets c4, while a
            // four-register one fails at 4 (4 + 4 > 5) and at 5 and gets c6..c9.
            for (uint32_t r = 0; r + count <= floatRegisters && !placed; ++r) {
                bool free = true;
                for (const auto& [a, b] : taken) free = free && (r + count <= a || r >= b);
                if (!free) continue;
                member.offset = r * 16;
                newOffsets[{pointee, member.index}] = member.offset;
                // Reserves the range for the unplaced constants that follow.
                taken.push_back({r, r + count});
                placed = true;
            }
            if (!placed) {
                error = "no free float registers for constant '" + member.name + "'";
                return false;
            }
        }
        // Float constants in integer registers or vice versa are refused in any block.
        for (const Member& member : list) {
            char kind = ComponentKind(types, member.type);
            bool intRegister = member.offset >= INT_BOOL_BASE_OFFSET;
            if (!intRegister && kind != 'f') {
                error = "constant '" + member.name + "' is not a float: it needs an i or b register";
                return false;
            }
            if (intRegister && kind != 'i') {
                error = "constant '" + member.name + "' lies outside the float registers c0..c255";
                return false;
            }
        }
        if (!high) continue;
        // One variable is tracked for rewriting and one integer block is produced, so a second
        // block with such registers cannot be served.
        if (blockVar) {
            error = "more than one constant block uses integer or bool registers";
            return false;
        }
        blockVar = inst[2];
        blockType = pointee;
        members = std::move(list);
    }
    // Looks members up by their original struct id and index, so it has to run on an instruction
    // before either is renumbered.
    auto placeOffset = [&](Inst& inst) {
        if (Opcode(inst) != OP_MEMBER_DECORATE || inst.size() < 5 || inst[3] != DEC_OFFSET) return;
        auto it = newOffsets.find({inst[1], inst[2]});
        if (it != newOffsets.end()) inst[4] = it->second;
    };
    if (!blockVar) {
        // Nothing was placed and nothing has to be split, so the words need no rewriting.
        if (newOffsets.empty()) return true;
        for (Inst& inst : module.insts) placeOffset(inst);
        module.Write(words);
        return true;
    }

    std::vector<Member> low, high;
    for (const Member& member : members) (member.offset >= INT_BOOL_BASE_OFFSET ? high : low).push_back(member);
    // Sorted by offset, overlaps can only show between neighbours, so one comparison per pair is
    // enough. An array of two int4 at i0 ends at byte 32 and collides with a member at i1, byte
    // 16.
    std::stable_sort(high.begin(), high.end(), [](const Member& a, const Member& b) { return a.offset < b.offset; });
    for (size_t i = 0; i + 1 < high.size(); ++i) {
        if (high[i].offset + IntMemberSize(types, high[i].type) > high[i + 1].offset) {
            error = "integer or bool registers of '" + high[i].name + "' and '" + high[i + 1].name + "' overlap";
            return false;
        }
    }
    // After the overlap check the last member also ends last, so it alone is held against the
    // limit: 32 slots of 16 bytes, 16 integer registers followed by 16 bool registers.
    if (!high.empty() && high.back().offset + IntMemberSize(types, high.back().type) >
                             INT_BOOL_BASE_OFFSET + static_cast<uint32_t>(32 * 16)) {
        error = "constant '" + high.back().name + "' lies outside the integer and bool registers";
        return false;
    }

    // Every use of the block must be an access chain with a constant member index.
    for (const Inst& inst : module.insts) {
        uint32_t op = Opcode(inst);
        std::vector<size_t> pointerOperands;
        switch (op) {
            case OP_ACCESS_CHAIN:
            case OP_IN_BOUNDS_ACCESS_CHAIN:
                // The rewrite below reads the base (word 3) and the first index (word 4) without
                // testing the length again.
                if (inst.size() < 5) return error = "malformed access chain", false;
                // The member index decides which of the two blocks an access goes to, so it has to
                // be known here. Indices after it, such as an array element, may vary.
                if (inst[3] == blockVar && !types.constants.count(inst[4]))
                    return error = "constant block indexed by a variable", false;
                break;
            // Words that can hold a pointer: the source of a load or copy, both operands of a
            // store or memory copy, and each argument of a call. Such a use takes the block as a
            // whole and could not be pointed at one of two blocks.
            case OP_LOAD:
            case OP_PTR_ACCESS_CHAIN:
            case OP_COPY_OBJECT: pointerOperands = {3}; break;
            case OP_STORE:
            case OP_COPY_MEMORY:
            case OP_COPY_MEMORY_SIZED: pointerOperands = {1, 2}; break;
            case OP_FUNCTION_CALL:
                for (size_t w = 4; w < inst.size(); ++w) pointerOperands.push_back(w);
                break;
            default: break;
        }
        for (size_t w : pointerOperands) {
            if (w < inst.size() && inst[w] == blockVar) {
                error = "constant block used other than through an access chain";
                return false;
            }
        }
    }

    // When no float register is used, the block itself becomes the integer block.
    const bool reuse = low.empty();
    const uint32_t newType = reuse ? blockType : module.NewId();
    const uint32_t newPointer = reuse ? 0 : module.NewId();
    const uint32_t newVar = reuse ? blockVar : module.NewId();
    if (reuse) low.swap(high);  // the block's own struct takes the sorted members

    // Global declarations placed before the first function: the index type if
    // missing, the member index constants, the new variable.
    std::vector<Inst> added;
    // Only added when missing, because SPIR-V forbids declaring the same integer type twice.
    if (!signedIntType) {
        signedIntType = module.NewId();
        added.push_back(MakeInst(OP_TYPE_INT, {signedIntType, 32, 1}));
    }
    // Only constants of the signed type are taken, and one id per value is enough.
    std::map<uint32_t, uint32_t> constantOf;  // value -> id
    for (const auto& [id, value] : types.constants) {
        auto def = types.defs.find(id);
        if ((*def->second)[1] == signedIntType && !constantOf.count(value)) constantOf[value] = id;
    }
    // Both structs count their members from 0, so the longer one sets how many index constants are
    // needed: 3 low and 2 high members need 0, 1 and 2.
    for (uint32_t i = 0; i < std::max(low.size(), high.size()); ++i) {
        if (constantOf.count(i)) continue;
        uint32_t id = module.NewId();
        added.push_back(MakeInst(OP_CONSTANT, {signedIntType, id, i}));
        constantOf[i] = id;
    }
    // Its pointer type is not in this list; the loop below emits it right after the new struct,
    // ahead of this variable.
    if (!reuse) added.push_back(MakeInst(OP_VARIABLE, {newPointer, newVar, STORAGE_UNIFORM}));

    // Members at c0, i0 and c4 have the old indices 0, 1 and 2. The first and last stay as 0 and
    // 1, the middle one moves and becomes index 0 of the new struct. With reuse, every member
    // counts as moved, so its offset is rebased.
    std::map<uint32_t, std::pair<bool, uint32_t>> remap;  // old index -> (moved, new index)
    for (size_t i = 0; i < low.size(); ++i) remap[low[i].index] = {reuse, static_cast<uint32_t>(i)};
    for (size_t i = 0; i < high.size(); ++i) remap[high[i].index] = {true, static_cast<uint32_t>(i)};
    auto makeStruct = [](uint32_t id, const std::vector<Member>& list) {
        Inst inst = MakeInst(OP_TYPE_STRUCT, {id});
        for (const Member& member : list) inst.push_back(member.type);
        inst[0] = (static_cast<uint32_t>(inst.size()) << 16) | OP_TYPE_STRUCT;
        return inst;
    };

    std::vector<Inst> out;
    out.reserve(module.insts.size() + added.size() + 8);
    // With reuse there is no new struct to name.
    bool namesAdded = reuse, globalsAdded = false;
    for (size_t n = 0; n < module.insts.size(); ++n) {
        Inst inst = module.insts[n];
        uint32_t op = Opcode(inst);
        // Has to come before the renumbering below, as it searches by the original ids.
        placeOffset(inst);
        if ((op == OP_MEMBER_DECORATE || op == OP_MEMBER_DECORATE_STRING || op == OP_MEMBER_NAME) &&
            inst.size() >= 3 && inst[1] == blockType) {
            // Names and decorations follow their member to its new struct and index, otherwise
            // offsets and strides would describe another member.
            auto [moved, index] = remap[inst[2]];
            if (moved) inst[1] = newType;
            inst[2] = index;
            // The integer block starts at byte 0, so the base is taken off: i2 ends up at byte 32.
            if (moved && op == OP_MEMBER_DECORATE && inst.size() >= 5 && inst[3] == DEC_OFFSET)
                inst[4] -= INT_BOOL_BASE_OFFSET;
        } else if ((op == OP_ACCESS_CHAIN || op == OP_IN_BOUNDS_ACCESS_CHAIN) && inst[3] == blockVar) {
            // Only the base and the member index change. The member keeps its type and storage
            // class, so the result pointer type and the later indices remain valid.
            auto [moved, index] = remap[types.constants[inst[4]]];
            if (moved) inst[3] = newVar;
            inst[4] = constantOf[index];
        } else if (op == OP_TYPE_STRUCT && inst[1] == blockType) {
            // The struct is rebuilt with the remaining members in the order that remap gave them.
            inst = makeStruct(blockType, low);
        } else if (op == OP_FUNCTION && !globalsAdded) {
            out.insert(out.end(), added.begin(), added.end());
            globalsAdded = true;
        }
        out.push_back(std::move(inst));

        // Tests the untouched original, since inst has been renumbered and moved from.
        const Inst& last = module.insts[n];
        if (reuse) continue;
        if (Opcode(last) == OP_TYPE_STRUCT && last[1] == blockType) {
            // Placed right after the old struct because the member types are declared by then, and
            // the pointer needs the struct's id.
            out.push_back(makeStruct(newType, high));
            out.push_back(MakeInst(OP_TYPE_POINTER, {newPointer, STORAGE_UNIFORM, newType}));
        } else if (Opcode(last) == OP_DECORATE && last[1] == blockType && last[2] == DEC_BLOCK) {
            // Emitted beside the old block's decoration, which keeps them in the module's
            // annotation section. The binding is one above the highest found, so it clashes with
            // no other resource.
            out.push_back(MakeInst(OP_DECORATE, {newType, DEC_BLOCK}));
            out.push_back(MakeInst(OP_DECORATE, {newVar, DEC_DESCRIPTOR_SET, 0}));
            out.push_back(MakeInst(OP_DECORATE, {newVar, DEC_BINDING, maxBinding + 1}));
        } else if (!namesAdded && (Opcode(last) == OP_NAME || Opcode(last) == OP_MEMBER_NAME) &&
                   n + 1 < module.insts.size() && Opcode(module.insts[n + 1]) != OP_NAME &&
                   Opcode(module.insts[n + 1]) != OP_MEMBER_NAME) {
            Inst typeName = MakeInst(OP_NAME, {newType});
            AppendString(typeName, "$IntBoolRegisters");
            out.push_back(typeName);
            namesAdded = true;
        }
    }
    // The added constants and the new variable go in front of the first function; without one they
    // would be missing from the module while other instructions refer to them.
    if (!globalsAdded) {
        error = "module has no function";
        return false;
    }
    module.insts = std::move(out);
    module.Write(words);
    return true;
}

// Finds the float4 output with the semantic POSITION or POSITION0 and decorates it as the position
// built-in. Modules that do not parse, have no vertex entry point, already have a variable so
// decorated, or have no such output are left alone.
void MapPositionOutput(std::vector<uint32_t>& words) {
    Module module;
    if (!module.Parse(words)) return;
    bool vertex = false;
    std::unordered_map<uint32_t, const Inst*> defs;
    std::unordered_map<uint32_t, std::string> semantics;
    for (const Inst& inst : module.insts) {
        uint32_t op = Opcode(inst);
        if (op == OP_ENTRY_POINT && inst.size() >= 2 && inst[1] == MODEL_VERTEX) vertex = true;
        if (op == OP_DECORATE && inst.size() >= 4 && inst[2] == DEC_BUILTIN && inst[3] == BUILTIN_POSITION) return;
        if (op == OP_DECORATE_STRING && inst.size() >= 4 && inst[2] == DEC_USER_SEMANTIC) {
            std::string text = LiteralString(inst, 3);
            // HLSL semantics ignore case, so they are compared in upper case.
            for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            semantics[inst[1]] = text;
        }
        if (IsTypeOrConstant(op) && inst.size() >= 2) defs[op == OP_CONSTANT ? inst[2] : inst[1]] = &inst;
        if (op == OP_VARIABLE && inst.size() >= 4) defs[inst[2]] = &inst;
    }
    if (!vertex) return;
    // A vertex input can carry the semantic POSITION as well, so the storage class has to be
    // checked; the built-in also has to be a vector of four floats. Follows variable, pointer,
    // vector and component type through defs.
    auto isFloat4Output = [&](uint32_t var) {
        auto v = defs.find(var);
        if (v == defs.end() || Opcode(*v->second) != OP_VARIABLE || (*v->second)[3] != STORAGE_OUTPUT) return false;
        auto pointer = defs.find((*v->second)[1]);
        if (pointer == defs.end()) return false;
        auto vec = defs.find((*pointer->second)[3]);
        if (vec == defs.end() || Opcode(*vec->second) != OP_TYPE_VECTOR || (*vec->second)[3] != 4) return false;
        auto component = defs.find((*vec->second)[2]);
        return component != defs.end() && Opcode(*component->second) == OP_TYPE_FLOAT;
    };
    uint32_t target = 0;
    for (const auto& [var, semantic] : semantics)
        if ((semantic == "POSITION" || semantic == "POSITION0") && isFloat4Output(var)) target = var;
    if (!target) return;
    bool replaced = false;
    for (Inst& inst : module.insts) {
        // Location and built-in decorations have the same length, so one is overwritten with the
        // other and the variable no longer has a location.
        if (Opcode(inst) == OP_DECORATE && inst.size() == 4 && inst[1] == target && inst[2] == DEC_LOCATION) {
            inst[2] = DEC_BUILTIN;
            inst[3] = BUILTIN_POSITION;
            replaced = true;
        }
    }
    if (!replaced) {
        // Without a location to overwrite, a new decoration goes in front of the first semantic
        // string. There is at least one, since target was found through it. The insertion
        // invalidates the pointers in defs, which are not used after this.
        for (size_t n = 0; n < module.insts.size(); ++n) {
            if (Opcode(module.insts[n]) == OP_DECORATE_STRING) {
                module.insts.insert(module.insts.begin() + static_cast<long>(n),
                                    MakeInst(OP_DECORATE, {target, DEC_BUILTIN, BUILTIN_POSITION}));
                break;
            }
        }
    }
    module.Write(words);
}

}  // namespace Platform::D3DX

namespace Platform::D3DX {

// Gives vertex outputs and pixel inputs of one to three floats the type vec4. Function code goes
// on working with the narrow value: a whole store is padded before it and a whole load is cut down
// after it. Modules of another stage, or without a 32-bit float type, stay as they are.
void WidenVaryings(std::vector<uint32_t>& words) {
    Module module;
    if (!module.Parse(words)) return;
    uint32_t model = ~0u;
    std::unordered_map<uint32_t, const Inst*> defs;
    std::set<uint32_t> builtins;
    uint32_t floatType = 0, vec4Type = 0;
    for (const Inst& inst : module.insts) {
        uint32_t op = Opcode(inst);
        if (op == OP_ENTRY_POINT && inst.size() >= 2 && model == ~0u) model = inst[1];
        // Built-ins have prescribed types, so they must not be widened.
        if (op == OP_DECORATE && inst.size() >= 3 && inst[2] == DEC_BUILTIN) builtins.insert(inst[1]);
        if (IsTypeOrConstant(op) && inst.size() >= 2) defs[op == OP_CONSTANT ? inst[2] : inst[1]] = &inst;
        if (op == OP_VARIABLE && inst.size() >= 4) defs[inst[2]] = &inst;
        if (op == OP_TYPE_FLOAT && inst.size() == 3 && inst[2] == 32 && !floatType) floatType = inst[1];
    }
    if (!floatType || (model != MODEL_VERTEX && model != MODEL_FRAGMENT)) return;
    for (const Inst& inst : module.insts)
        if (Opcode(inst) == OP_TYPE_VECTOR && inst[2] == floatType && inst[3] == 4 && !vec4Type) vec4Type = inst[1];
    // The side of the stage that faces the other one: what a vertex shader writes, what a pixel
    // shader reads.
    const uint32_t storage = model == MODEL_VERTEX ? STORAGE_OUTPUT : STORAGE_INPUT;

    // Varyings of float or float2/3 type: variable -> component count.
    std::map<uint32_t, uint32_t> widened;
    for (const Inst& inst : module.insts) {
        if (Opcode(inst) != OP_VARIABLE || inst.size() < 4 || inst[3] != storage || builtins.count(inst[2])) continue;
        auto pointer = defs.find(inst[1]);
        if (pointer == defs.end() || Opcode(*pointer->second) != OP_TYPE_POINTER) continue;
        uint32_t pointee = (*pointer->second)[3];
        if (pointee == floatType) {
            widened[inst[2]] = 1;
        } else {
            auto vec = defs.find(pointee);
            if (vec != defs.end() && Opcode(*vec->second) == OP_TYPE_VECTOR && (*vec->second)[2] == floatType &&
                (*vec->second)[3] < 4)
                widened[inst[2]] = (*vec->second)[3];
        }
    }
    // Only variables that are loaded, stored or indexed can be rewritten.
    for (const Inst& inst : module.insts) {
        uint32_t op = Opcode(inst);
        // Below OP_FUNCTION are names, the entry point's interface list, types and constants,
        // which remain valid when the variable changes type. An access chain needs no rewriting
        // either, because component 0 to 2 exists in a vec4 too and is still a float. Anything
        // else, such as a call taking the variable as an argument, depends on the narrow pointer
        // type, so the variable keeps it.
        if (op < OP_FUNCTION || op == OP_DECORATE || op == OP_MEMBER_DECORATE || op == OP_DECORATE_STRING ||
            op == OP_MEMBER_DECORATE_STRING || op == OP_VARIABLE || op == OP_LOAD || op == OP_STORE ||
            op == OP_ACCESS_CHAIN || op == OP_IN_BOUNDS_ACCESS_CHAIN)
            continue;
        for (size_t w = 1; w < inst.size(); ++w) widened.erase(inst[w]);
    }
    for (const Inst& inst : module.insts) {
        uint32_t op = Opcode(inst);
        // Word 2 of a store is the value. A variable there is a pointer being stored, not a
        // varying being written.
        if (op == OP_STORE && inst.size() >= 3 && widened.count(inst[2])) widened.erase(inst[2]);  // stored value
    }
    if (widened.empty()) return;

    // New declarations go at the end of the global section, followed by the moved variables.
    std::vector<Inst> globals;
    // An existing vec4 type has to be reused, as SPIR-V forbids a second declaration of the same
    // vector type.
    if (!vec4Type) {
        vec4Type = module.NewId();
        globals.push_back(MakeInst(OP_TYPE_VECTOR, {vec4Type, floatType, 4}));
    }
    uint32_t pointerType = 0;
    for (const Inst& inst : module.insts)
        if (Opcode(inst) == OP_TYPE_POINTER && inst[2] == storage && inst[3] == vec4Type) pointerType = inst[1];
    if (!pointerType) {
        pointerType = module.NewId();
        globals.push_back(MakeInst(OP_TYPE_POINTER, {pointerType, storage, vec4Type}));
    }
    // The vector (0, 0, 0, 1) from which the missing components are taken.
    const uint32_t zero = module.NewId(), one = module.NewId(), defaults = module.NewId();
    globals.push_back(MakeInst(OP_CONSTANT, {floatType, zero, 0}));
    globals.push_back(MakeInst(OP_CONSTANT, {floatType, one, FLOAT_ONE}));
    globals.push_back(MakeInst(OP_CONSTANT_COMPOSITE, {vec4Type, defaults, zero, zero, zero, one}));

    std::vector<Inst> out;
    out.reserve(module.insts.size() + 16);
    bool globalsPlaced = false;
    for (const Inst& original : module.insts) {
        uint32_t op = Opcode(original);
        // The variable is held back until the end of the global section, because its new pointer
        // type may be declared later than the variable's old place. It keeps its id, so the entry
        // point and decorations still refer to it.
        if (op == OP_VARIABLE && widened.count(original[2])) {
            Inst moved = original;
            moved[1] = pointerType;
            globals.push_back(moved);
            continue;
        }
        if (op == OP_FUNCTION && !globalsPlaced) {
            out.insert(out.end(), globals.begin(), globals.end());
            globalsPlaced = true;
        }
        if (op == OP_STORE && widened.count(original[1])) {
            // Missing components read as (0, 0, 0, 1).
            uint32_t count = widened[original[1]];
            uint32_t value = module.NewId();
            if (count == 1) {
                out.push_back(MakeInst(OP_COMPOSITE_CONSTRUCT, {vec4Type, value, original[2], zero, zero, one}));
            } else {
                Inst shuffle = MakeInst(OP_VECTOR_SHUFFLE, {vec4Type, value, original[2], defaults});
                // Shuffle indices run through both operands in turn, so component c of defaults is
                // count + c. A float2 gives 0, 1, 4, 5, which reads x, y, 0, 1; a float3 gives 0,
                // 1, 2, 6.
                for (uint32_t c = 0; c < 4; ++c) shuffle.push_back(c < count ? c : count + c);
                // MakeInst counted only the four fixed operands, so the length is set again with
                // the indices included.
                shuffle[0] = (static_cast<uint32_t>(shuffle.size()) << 16) | OP_VECTOR_SHUFFLE;
                out.push_back(shuffle);
            }
            Inst store = original;
            store[2] = value;
            out.push_back(store);
            continue;
        }
        if (op == OP_LOAD && original.size() >= 4 && widened.count(original[3])) {
            uint32_t count = widened[original[3]];
            // The vec4 gets a fresh id, while the extract or shuffle after it takes over the
            // original result id and type. Code that uses the loaded value therefore needs no
            // change.
            uint32_t whole = module.NewId();
            out.push_back(MakeInst(OP_LOAD, {vec4Type, whole, original[3]}));
            if (count == 1) {
                out.push_back(MakeInst(OP_COMPOSITE_EXTRACT, {original[1], original[2], whole, 0}));
            } else {
                Inst shuffle = MakeInst(OP_VECTOR_SHUFFLE, {original[1], original[2], whole, whole});
                for (uint32_t c = 0; c < count; ++c) shuffle.push_back(c);
                shuffle[0] = (static_cast<uint32_t>(shuffle.size()) << 16) | OP_VECTOR_SHUFFLE;
                out.push_back(shuffle);
            }
            continue;
        }
        out.push_back(original);
    }
    // Without a function the held-back variables and new types were not put into out, so the words
    // are left as they came.
    if (!globalsPlaced) return;
    module.insts = std::move(out);
    module.Write(words);
}

}  // namespace Platform::D3DX
