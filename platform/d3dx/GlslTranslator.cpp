// SPIR-V byte code -> GLSL 4.50 core with the fixed bindings of ShaderCompiler.h.
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/d3dx/Semantics.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3DX {

namespace {

// What differs between the two stages in the generated GLSL. The float array's name is also
// searched for in the finished text, so it has to be the name given to the block before compiling.
struct StageNames {
    const char* floatBlock;
    const char* floatArray;
    const char* intBlock;
    const char* intInstance;
    const char* samplerPrefix;
    int floatBinding;
    int intBinding;
    int floatRegisters;
};

// Uniform names are shared by all stages of a linked GL program. The prefixes keep a sampler
// called diffuse in both shaders apart, as vs_diffuse and ps_diffuse.
constexpr StageNames kVertexNames = {"VSConstantsF", "vs_c", "VSConstantsIB", "vs_ib", "vs_",
                                     BINDING_VS_FLOAT, BINDING_VS_INT_BOOL, VS_FLOAT_REGISTERS};
constexpr StageNames kPixelNames = {"PSConstantsF", "ps_c", "PSConstantsIB", "ps_ib", "ps_",
                                    BINDING_PS_FLOAT, BINDING_PS_INT_BOOL, PS_FLOAT_REGISTERS};

// The user pointer is the context's error string. Several messages are joined with "; ", so the
// first cause is kept.
void CollectError(void* user, const char* message) {
    std::string& text = *static_cast<std::string*>(user);
    if (!text.empty()) text += "; ";
    text += message ? message : "?";
}

// Owns a SPIRV-Cross context for the length of one translation.
class CrossContext {
public:
    CrossContext() {
        if (spvc_context_create(&m_pContext) != SPVC_SUCCESS) m_pContext = nullptr;
        // The library keeps the address of m_sError, which is why the object can be neither copied
        // nor assigned.
        if (m_pContext) spvc_context_set_error_callback(m_pContext, CollectError, &m_sError);
    }
    ~CrossContext() {
        // Frees everything obtained through the context as well: the parsed code, the compiler,
        // the resource lists and the generated source. Text that must outlive it has to be copied
        // first.
        if (m_pContext) spvc_context_destroy(m_pContext);
    }
    CrossContext(const CrossContext&) = delete;
    CrossContext& operator=(const CrossContext&) = delete;

    spvc_context Get() const { return m_pContext; }
    const std::string& Error() const { return m_sError; }

private:
    spvc_context m_pContext = nullptr;
    std::string m_sError;
};

// Scalar kind of a (possibly nested) type: 'f' float, 'i' int/uint/bool, '?' other.
char ScalarKind(spvc_compiler compiler, spvc_type_id typeId, int depth = 0) {
    // Bounds the recursion through nested structs; anything deeper counts as unknown.
    if (depth > 16) return '?';
    spvc_type type = spvc_compiler_get_type_handle(compiler, typeId);
    if (!type) return '?';
    switch (spvc_type_get_basetype(type)) {
        case SPVC_BASETYPE_FP32: return 'f';
        case SPVC_BASETYPE_INT32:
        case SPVC_BASETYPE_UINT32:
        case SPVC_BASETYPE_BOOLEAN: return 'i';
        case SPVC_BASETYPE_STRUCT: {
            // Zero means no member seen yet, so an empty struct ends up as '?'.
            char kind = 0;
            unsigned count = spvc_type_get_num_member_types(type);
            for (unsigned i = 0; i < count; ++i) {
                char member = ScalarKind(compiler, spvc_type_get_member_type(type, i), depth + 1);
                // One differing member spoils the whole type: a struct of a float4 and an int4
                // gives 'f', then 'i', and so '?'.
                if (member == '?' || (kind && member != kind)) return '?';
                kind = member;
            }
            return kind ? kind : '?';
        }
        default: return '?';
    }
}

// Name, byte offset and size of each member of a block.
struct BlockMember {
    std::string name;
    unsigned offset = 0;
    size_t size = 0;
};

// Appends the members in declaration order. After a failure the list may hold the members read so
// far and must not be used.
bool ReadMembers(spvc_compiler compiler, const spvc_reflected_resource& block, std::vector<BlockMember>& members) {
    spvc_type type = spvc_compiler_get_type_handle(compiler, block.base_type_id);
    if (!type) return false;
    unsigned count = spvc_type_get_num_member_types(type);
    for (unsigned i = 0; i < count; ++i) {
        BlockMember member;
        const char* name = spvc_compiler_get_member_name(compiler, block.base_type_id, i);
        // Names can be missing from the byte code; the third member is then called member2.
        member.name = name && *name ? name : "member" + std::to_string(i);
        if (spvc_compiler_type_struct_member_offset(compiler, type, i, &member.offset) != SPVC_SUCCESS ||
            spvc_compiler_get_declared_struct_member_size(compiler, type, i, &member.size) != SPVC_SUCCESS)
            return false;
        members.push_back(member);
    }
    return true;
}

std::string Semantic(spvc_compiler compiler, spvc_variable_id id) {
    const char* text = spvc_compiler_get_decoration_string(compiler, id, SpvDecorationUserSemantic);
    return text ? text : "";
}

// Changes the first match alone and reports whether there was one, so the caller can treat missing
// text as an error.
bool ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// The translation of words ValidateByteCode has accepted.
bool TranslateValidated(const uint32_t* words, size_t count, TranslatedShader& out, std::string& error) {
    CrossContext context;
    if (!context.Get()) return error = "SPIRV-Cross context unavailable", false;
    // Clears out before reporting, so a failed translation leaves no half-filled result. It
    // returns false to let callers write return fail(...), and adds what the library reported.
    auto fail = [&](const std::string& what) {
        out = TranslatedShader();
        error = what;
        if (!context.Error().empty()) error += ": " + context.Error();
        return false;
    };
    spvc_parsed_ir ir = nullptr;
    if (spvc_context_parse_spirv(context.Get(), words, count, &ir) != SPVC_SUCCESS)
        return fail("SPIR-V not understood");
    spvc_compiler compiler = nullptr;
    // Ownership of the parsed code passes to the compiler here; ir is not to be used afterwards.
    if (spvc_context_create_compiler(context.Get(), SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS)
        return fail("SPIR-V not understood");

    const SpvExecutionModel model = spvc_compiler_get_execution_model(compiler);
    if (model != SpvExecutionModelVertex && model != SpvExecutionModelFragment)
        return fail("byte code is neither a vertex nor a pixel shader");
    const bool vertex = model == SpvExecutionModelVertex;
    const StageNames& names = vertex ? kVertexNames : kPixelNames;
    out.stage = vertex ? STAGE_VERTEX : STAGE_PIXEL;

    spvc_compiler_options options = nullptr;
    if (spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS) return fail("options");
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    // Asks for OpenGL GLSL: samplers joined with their textures and no descriptor sets.
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS, SPVC_FALSE);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_TRUE);
    spvc_compiler_install_compiler_options(compiler, options);

    // OpenGL GLSL has no separate textures and samplers, so each pair used together becomes one
    // new variable. This must come before the resource lists are made, since the code below
    // expects to meet the new variables there.
    if (spvc_compiler_build_combined_image_samplers(compiler) != SPVC_SUCCESS) return fail("samplers");
    spvc_resources resources = nullptr;
    if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) return fail("resources");
    // Fills the shared items and n. Each call overwrites them, so one list has to be finished with
    // before the next is asked for.
    auto list = [&](spvc_resource_type type, const spvc_reflected_resource*& items, size_t& n) {
        items = nullptr;
        n = 0;
        return spvc_resources_get_resource_list_for_type(resources, type, &items, &n) == SPVC_SUCCESS;
    };
    const spvc_reflected_resource* items = nullptr;
    size_t n = 0;

    // Storage buffers, storage images and push constants have no Direct3D 9 form.
    for (spvc_resource_type unsupported : {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SPVC_RESOURCE_TYPE_STORAGE_IMAGE,
                                           SPVC_RESOURCE_TYPE_PUSH_CONSTANT, SPVC_RESOURCE_TYPE_ATOMIC_COUNTER}) {
        if (!list(unsupported, items, n)) return fail("resources");
        if (n) return fail("byte code uses resources without a Direct3D 9 form");
    }

    // Constant registers.
    if (!list(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, items, n)) return fail("resources");
    bool haveFloat = false, haveInt = false;
    for (size_t i = 0; i < n; ++i) {
        const spvc_reflected_resource& block = items[i];
        std::vector<BlockMember> members;
        if (!ReadMembers(compiler, block, members)) return fail("constant block layout unreadable");
        if (members.empty()) continue;
        // The whole block must be of one kind, because flattening turns it into a single vec4
        // array.
        char kind = ScalarKind(compiler, block.base_type_id);
        if (kind == 'f') {
            if (haveFloat) return fail("more than one float constant block");
            haveFloat = true;
            for (const BlockMember& member : members) {
                // A register is 16 bytes, and a member covers each register it touches. Offset 20
                // with size 24 gives first 1 and count (4 + 24 + 15) / 16 = 2, that is c1 and c2.
                RegisterRange range{member.name, static_cast<int>(member.offset / 16),
                                    static_cast<int>((member.offset % 16 + member.size + 15) / 16)};
                if (member.offset + member.size > static_cast<size_t>(names.floatRegisters) * 16)
                    return fail("constant '" + member.name + "' lies outside the float registers c0..c" +
                                std::to_string(names.floatRegisters - 1));
                // One past the highest register declared: a matrix at c4 taking four registers
                // gives 8. Gaps below it are included.
                out.floatRegistersUsed = std::max<uint32_t>(out.floatRegistersUsed, range.first + range.count);
                out.floatConstants.push_back(range);
            }
            // Variable and type get the same name, so the flattened array is found under it when
            // the text is searched after compiling.
            spvc_compiler_set_name(compiler, block.id, names.floatArray);
            spvc_compiler_set_name(compiler, block.base_type_id, names.floatArray);
            if (spvc_compiler_flatten_buffer_block(compiler, block.id) != SPVC_SUCCESS)
                return fail("float constants cannot be flattened");
        } else if (kind == 'i') {
            if (haveInt) return fail("more than one integer constant block");
            haveInt = true;
            for (const BlockMember& member : members) {
                if (member.offset + member.size > static_cast<size_t>(INT_BOOL_BLOCK_BYTES))
                    return fail("constant '" + member.name + "' lies outside the integer and bool registers");
                // Integer registers come first in the block and bools start at
                // BOOL_REGISTER_BYTE_OFFSET. Subtracting that start makes bool numbers begin at 0:
                // a 4-byte member 32 bytes past it is bool register 2, count 1.
                const bool isBool = member.offset >= static_cast<unsigned>(BOOL_REGISTER_BYTE_OFFSET);
                unsigned base = isBool ? member.offset - BOOL_REGISTER_BYTE_OFFSET : member.offset;
                RegisterRange range{member.name, static_cast<int>(base / 16),
                                    static_cast<int>((base % 16 + member.size + 15) / 16)};
                (isBool ? out.boolConstants : out.intConstants).push_back(range);
            }
            // The type's name becomes the GLSL block name and the variable's name the instance
            // name.
            spvc_compiler_set_name(compiler, block.base_type_id, names.intBlock);
            spvc_compiler_set_name(compiler, block.id, names.intInstance);
            spvc_compiler_unset_decoration(compiler, block.id, SpvDecorationDescriptorSet);
            spvc_compiler_set_decoration(compiler, block.id, SpvDecorationBinding, names.intBinding);
        } else {
            return fail("constant block mixes float and integer constants");
        }
    }

    // Samplers: unit from the register (the HLSL sN is the binding glslang gave).
    const int unitCount = vertex ? VERTEX_SAMPLER_UNITS : PIXEL_SAMPLER_UNITS;
    // Names one sampler variable and gives it its texture unit. The register is read from
    // registerSource, which for a joined pair is the original sampler or texture and not the new
    // variable id. When it returns false, fail has already cleared out and set the error.
    auto addSampler = [&](spvc_variable_id id, spvc_variable_id registerSource, const std::string& hlslName,
                          spvc_type_id imageType) {
        if (!spvc_compiler_has_decoration(compiler, registerSource, SpvDecorationBinding))
            return fail("sampler '" + hlslName + "' has no register");
        int reg = static_cast<int>(spvc_compiler_get_decoration(compiler, registerSource, SpvDecorationBinding));
        if (reg < 0 || reg >= unitCount)
            return fail("sampler '" + hlslName + "' uses register s" + std::to_string(reg) + ", beyond s" +
                        std::to_string(unitCount - 1));
        // A register holds one texture with its sampler state. One HLSL sampler used with two
        // textures yields two joined variables with the same register and is refused here too.
        for (const SamplerBinding& other : out.samplerBindings)
            if (other.registerIndex == reg) return fail("two samplers use register s" + std::to_string(reg));
        SamplerBinding binding;
        binding.registerIndex = reg;
        binding.unit = vertex ? VertexSamplerUnit(reg) : PixelSamplerUnit(reg);
        binding.name = names.samplerPrefix + hlslName;
        spvc_type type = spvc_compiler_get_type_handle(compiler, imageType);
        SpvDim dim = type ? spvc_type_get_image_dimension(type) : SpvDim2D;
        // The codes are 1, 2 and 3 for the plain dimensions and 6 for a cube; any other or unknown
        // type counts as 2.
        binding.dimension = dim == SpvDim1D ? 1 : dim == SpvDim3D ? 3 : dim == SpvDimCube ? 6 : 2;
        spvc_compiler_set_name(compiler, id, binding.name.c_str());
        spvc_compiler_unset_decoration(compiler, id, SpvDecorationDescriptorSet);
        // The unit is written into the shader as its binding, so no uniform has to be set after
        // linking.
        spvc_compiler_set_decoration(compiler, id, SpvDecorationBinding, binding.unit);
        out.samplerBindings.push_back(binding);
        return true;
    };
    const spvc_combined_image_sampler* combined = nullptr;
    size_t combinedCount = 0;
    spvc_compiler_get_combined_image_samplers(compiler, &combined, &combinedCount);
    std::set<spvc_variable_id> separateImages;
    if (!list(SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, items, n)) return fail("resources");
    std::vector<std::pair<spvc_variable_id, spvc_type_id>> imageTypes;
    for (size_t i = 0; i < n; ++i) imageTypes.push_back({items[i].id, items[i].type_id});
    for (size_t i = 0; i < combinedCount; ++i) {
        const spvc_combined_image_sampler& c = combined[i];
        // The name comes from the sampler, not from the texture it is paired with.
        const char* samplerName = spvc_compiler_get_name(compiler, c.sampler_id);
        std::string name = samplerName && *samplerName ? samplerName : "sampler" + std::to_string(i);
        spvc_type_id imageType = 0;
        for (const auto& [id, type] : imageTypes)
            if (id == c.image_id) imageType = type;
        // The sampler's own register wins; the texture's is used when the sampler has none.
        spvc_variable_id source =
            spvc_compiler_has_decoration(compiler, c.sampler_id, SpvDecorationBinding) ? c.sampler_id : c.image_id;
        if (!addSampler(c.combined_id, source, name, imageType)) return false;  // out reset by fail
        separateImages.insert(c.image_id);
    }
    // A texture in no pair is read without a sampler, for example by a direct texel load, and so
    // has no unit to go to.
    for (const auto& [id, type] : imageTypes)
        if (!separateImages.count(id)) return fail("texture used without a sampler");
    if (!list(SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, items, n)) return fail("resources");
    for (size_t i = 0; i < n; ++i) {
        bool isCombined = false;
        // The joined variables made above are in this list as well and already have their units.
        // What remains was a combined sampler in the byte code itself.
        for (size_t c = 0; c < combinedCount; ++c) isCombined = isCombined || combined[c].combined_id == items[i].id;
        if (isCombined) continue;
        std::string name = items[i].name && *items[i].name ? items[i].name : "sampler" + std::to_string(i);
        if (!addSampler(items[i].id, items[i].id, name, items[i].type_id)) return false;
    }
    // Register order makes the result independent of the order in the byte code.
    std::sort(out.samplerBindings.begin(), out.samplerBindings.end(),
              [](const SamplerBinding& a, const SamplerBinding& b) { return a.registerIndex < b.registerIndex; });

    // Inputs and outputs: locations from the semantics.
    std::set<int> used;
    // Gives each input or output of one kind the location that locate derives from its semantic; a
    // negative result means the semantic is unknown. With record set, the pairs of semantic and
    // location are kept for the caller.
    auto assign = [&](spvc_resource_type type, int (*locate)(const char*), const char* what,
                      std::vector<std::pair<std::string, int>>* record) {
        if (!list(type, items, n)) return fail("resources");
        used.clear();
        for (size_t i = 0; i < n; ++i) {
            // Built-in variables such as the position have no location.
            if (spvc_compiler_has_decoration(compiler, items[i].id, SpvDecorationBuiltIn)) continue;
            std::string semantic = Semantic(compiler, items[i].id);
            int location = locate(semantic.c_str());
            if (location < 0) {
                if (semantic.empty() && type == SPVC_RESOURCE_TYPE_STAGE_OUTPUT && !vertex &&
                    spvc_compiler_has_decoration(compiler, items[i].id, SpvDecorationLocation))
                    continue;  // a pixel output without semantic keeps its location
                return fail(std::string("unsupported ") + what + " semantic '" + semantic + "'");
            }
            // Two semantics can map to one location, which GLSL would not link, so the clash is
            // reported with the semantic's name.
            if (!used.insert(location).second)
                return fail(std::string("two ") + what + "s use location " + std::to_string(location) +
                            " (semantic '" + semantic + "')");
            spvc_compiler_set_decoration(compiler, items[i].id, SpvDecorationLocation, location);
            // True for values passed between the stages: vertex outputs (true == true) and pixel
            // inputs (false == false). Vertex inputs and pixel outputs compare unequal.
            const bool varying = vertex == (type == SPVC_RESOURCE_TYPE_STAGE_OUTPUT);
            if (varying && IsCentroidSemantic(semantic.c_str()))
                spvc_compiler_set_decoration(compiler, items[i].id, SpvDecorationCentroid, 0);
            if (record) record->push_back({semantic, location});
        }
        return true;
    };
    std::string unwritten;
    if (vertex) {
        if (!assign(SPVC_RESOURCE_TYPE_STAGE_INPUT, AttributeLocation, "vertex input", &out.attributes) ||
            !assign(SPVC_RESOURCE_TYPE_STAGE_OUTPUT, VaryingLocation, "vertex output", nullptr))
            return false;
        if (out.attributes.size() > static_cast<size_t>(MAX_VERTEX_ATTRIBUTES)) return fail("too many vertex inputs");
        std::sort(out.attributes.begin(), out.attributes.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        // Declares the block that the main function appended below reads. The generated code
        // itself does not refer to it.
        spvc_compiler_add_header_line(compiler,
                                      "layout(binding = 4, std140) uniform VSPositionFixup { vec4 vs_posFixup; };");
        // Every varying location is written, so any pixel shader links with any
        // vertex shader (Direct3D 9 reads unwritten inputs as defaults). The
        // linker drops what the pixel shader does not read.
        for (int location = 0; location < VARYING_LOCATIONS; ++location) {
            // A shader that writes location 1 alone gets cv_unwritten0, cv_unwritten2 and so on up
            // to the last location.
            if (used.count(location)) continue;
            std::string line = "layout(location = " + std::to_string(location) + ") out vec4 cv_unwritten" +
                               std::to_string(location) + ";";
            spvc_compiler_add_header_line(compiler, line.c_str());
            // The declaration goes to the top of the source now; the assignment waits for the new
            // main, which exists only after compiling.
            unwritten += "    cv_unwritten" + std::to_string(location) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        }
    } else {
        if (!assign(SPVC_RESOURCE_TYPE_STAGE_INPUT, VaryingLocation, "pixel input", nullptr) ||
            !assign(SPVC_RESOURCE_TYPE_STAGE_OUTPUT, PixelOutputLocation, "pixel output", nullptr))
            return false;
    }

    const char* source = nullptr;
    if (spvc_compiler_compile(compiler, &source) != SPVC_SUCCESS || !source) return fail("translation failed");
    // Copied because the text belongs to the context and is edited below.
    std::string glsl = source;

    // The flattened float registers become one fixed-size array in a block.
    if (haveFloat) {
        // Flattening declares an array just as long as the shader's block, such as "uniform vec4
        // vs_c[12];". It is replaced by a block holding the full register count, so the layout is
        // the same for each shader of the stage. The block has no instance name, so accesses like
        // vs_c[3] in the body stay valid.
        const std::string declaration = std::string("uniform vec4 ") + names.floatArray + "[";
        size_t at = glsl.find(declaration);
        size_t end = at == std::string::npos ? at : glsl.find(";\n", at);
        if (end == std::string::npos) return fail("float register declaration not found");
        // The replaced part runs through the semicolon and leaves the line break after it.
        glsl.replace(at, end + 1 - at,
                     std::string("layout(binding = ") + std::to_string(names.floatBinding) + ", std140) uniform " +
                         names.floatBlock + "\n{\n    vec4 " + names.floatArray + "[" +
                         std::to_string(names.floatRegisters) + "];\n};");
    }
    // Pixel-centre fix-up after the shader's own main, whatever path it returns by.
    if (vertex) {
        // The line breaks in the pattern make it match the definition of main and not some other
        // use of the word.
        if (!ReplaceOnce(glsl, "\nvoid main()\n", "\nvoid cv_main()\n")) return fail("entry point not found");
        // A return inside the shader now leaves cv_main and comes back here, so the lines after
        // the call still run. The offset is multiplied by w because the GPU divides by w later:
        // with an offset of 0.001 and w = 4, 0.004 is added and 0.001 remains after the division.
        glsl += "\nvoid main()\n{\n    cv_main();\n" + unwritten +
                "    gl_Position.xy += vs_posFixup.xy * gl_Position.w;\n}\n";
    }
    for (SamplerBinding& binding : out.samplerBindings) {
        // Whether a sampler compares depth is read from the finished text, where its type then
        // ends in Shadow, as in "sampler2DShadow ps_map;". This needs the final name and so comes
        // after compiling.
        binding.shadow = glsl.find("Shadow " + binding.name + ";") != std::string::npos;
        out.samplers.push_back({binding.registerIndex, binding.name});
    }
    out.glsl = std::move(glsl);
    return true;
}

}  // namespace

// Validation comes first because the translation expects accepted words. On failure out is empty
// and error says why.
bool TranslateToGLSL(const uint32_t* words, size_t count, TranslatedShader& out, std::string& error) {
    out = TranslatedShader();
    error.clear();
    if (!ValidateByteCode(words, count, error)) return false;
    return TranslateValidated(words, count, out, error);
}

// Validates and translates byte code and keeps both code and result in one shared, constant
// object. On failure out stays null.
bool PrepareShader(const uint32_t* words, size_t count, std::shared_ptr<const PreparedShader>& out,
                   std::string& error) {
    out.reset();
    error.clear();
    // Words that are null or of an impossible length must not be copied, so they go straight to
    // the validator, which supplies the message. Five words is the length of a SPIR-V header.
    if (!words || count < 5 || count > MAX_BYTE_CODE_WORDS) return ValidateByteCode(words, count, error);
    // Both checks run on the copy that is kept, so the caller's buffer changing meanwhile cannot matter.
    std::shared_ptr<PreparedShader> prepared(new PreparedShader());
    prepared->m_vCode.assign(words, words + count);
    const uint32_t* code = prepared->m_vCode.data();
    if (!ValidateByteCode(code, count, error) ||
        !TranslateValidated(code, count, prepared->m_translated, error))
        return false;
    out = std::move(prepared);
    return true;
}

namespace {

// Writes the value in the machine's own byte order, as TranslationReader reads it; a stored
// translation is meant for machines of the same order.
void PutU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
// The bit pattern is kept, so negative numbers come back unchanged through I32.
void PutI32(std::string& out, int value) { PutU32(out, static_cast<uint32_t>(value)); }
void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}
void PutRanges(std::string& out, const std::vector<RegisterRange>& ranges) {
    PutU32(out, static_cast<uint32_t>(ranges.size()));
    for (const RegisterRange& range : ranges) {
        PutText(out, range.name);
        PutI32(out, range.first);
        PutI32(out, range.count);
    }
}

// Reads back what the Put functions wrote, from memory it does not own and which must outlive it.
// Each read checks the bytes left before touching them and returns false when they do not suffice;
// the caller then gives up the whole record.
class TranslationReader {
public:
    // Null data counts as empty whatever size says, so the first read fails.
    TranslationReader(const uint8_t* data, size_t size) : m_pData(data), m_uLeft(data ? size : 0) {}
    bool U32(uint32_t& value) {
        if (m_uLeft < 4) return false;
        std::memcpy(&value, m_pData, 4);
        m_pData += 4;
        m_uLeft -= 4;
        return true;
    }
    bool I32(int& value) {
        uint32_t raw = 0;
        if (!U32(raw)) return false;
        value = static_cast<int>(raw);
        return true;
    }
    bool Text(std::string& text) {
        uint32_t size = 0;
        if (!U32(size) || size > m_uLeft) return false;
        text.assign(reinterpret_cast<const char*>(m_pData), size);
        m_pData += size;
        m_uLeft -= size;
        return true;
    }
    // A count of items that each take at least minimum bytes.
    bool Count(uint32_t& count, size_t minimum) { return U32(count) && count <= m_uLeft / minimum; }
    bool Ranges(std::vector<RegisterRange>& ranges) {
        uint32_t count = 0;
        // A range takes at least 12 bytes: a 4-byte name length and two numbers. With 60 bytes
        // left a count above 5 is refused before the vector is sized.
        if (!Count(count, 12)) return false;
        ranges.resize(count);
        for (RegisterRange& range : ranges)
            if (!Text(range.name) || !I32(range.first) || !I32(range.count)) return false;
        return true;
    }
    bool AtEnd() const { return m_uLeft == 0; }

private:
    const uint8_t* m_pData;
    size_t m_uLeft;
};

}  // namespace

// The field order here is the format. RestorePreparedShader reads the same order, and its minimum
// item sizes follow from it, so a change needs both functions changed together. The record holds
// no version of its own, so whoever stores it must tell old layouts apart.
void WriteTranslation(const TranslatedShader& shader, std::string& out) {
    out.clear();
    PutText(out, shader.glsl);
    PutI32(out, shader.stage);
    PutU32(out, static_cast<uint32_t>(shader.attributes.size()));
    for (const auto& [semantic, location] : shader.attributes) {
        PutText(out, semantic);
        PutI32(out, location);
    }
    PutU32(out, static_cast<uint32_t>(shader.samplers.size()));
    for (const auto& [index, name] : shader.samplers) {
        PutI32(out, index);
        PutText(out, name);
    }
    PutU32(out, static_cast<uint32_t>(shader.samplerBindings.size()));
    for (const SamplerBinding& binding : shader.samplerBindings) {
        PutI32(out, binding.registerIndex);
        PutI32(out, binding.unit);
        PutText(out, binding.name);
        PutI32(out, binding.dimension);
        PutU32(out, binding.shadow ? 1u : 0u);
    }
    PutU32(out, shader.floatRegistersUsed);
    PutRanges(out, shader.floatConstants);
    PutRanges(out, shader.intConstants);
    PutRanges(out, shader.boolConstants);
}

// Rebuilds a prepared shader from stored data without validating the byte code or translating
// again. The caller must pass the words the translation was made from, because nothing here
// compares the two. Out is set after the whole record has been read, and stays null on failure.
bool RestorePreparedShader(const uint32_t* words, size_t count, const uint8_t* translation, size_t translationSize,
                           std::shared_ptr<const PreparedShader>& out) {
    out.reset();
    if (!words || count < 5 || count > MAX_BYTE_CODE_WORDS) return false;
    std::shared_ptr<PreparedShader> prepared(new PreparedShader());
    TranslatedShader& shader = prepared->m_translated;
    TranslationReader in(translation, translationSize);
    uint32_t items = 0, flag = 0;
    // An attribute takes at least 8 bytes, an empty text's length and its location; the sampler
    // pairs below have the same minimum.
    if (!in.Text(shader.glsl) || !in.I32(shader.stage) ||
        (shader.stage != STAGE_VERTEX && shader.stage != STAGE_PIXEL) || !in.Count(items, 8))
        return false;
    shader.attributes.resize(items);
    for (auto& [semantic, location] : shader.attributes)
        if (!in.Text(semantic) || !in.I32(location)) return false;
    if (!in.Count(items, 8)) return false;
    shader.samplers.resize(items);
    for (auto& [index, name] : shader.samplers)
        if (!in.I32(index) || !in.Text(name)) return false;
    // Five 4-byte fields when the name is empty: register, unit, name length, dimension and shadow
    // flag.
    if (!in.Count(items, 20)) return false;
    shader.samplerBindings.resize(items);
    for (SamplerBinding& binding : shader.samplerBindings) {
        // The flag was written as 0 or 1; another value means the data is not such a record.
        if (!in.I32(binding.registerIndex) || !in.I32(binding.unit) || !in.Text(binding.name) ||
            !in.I32(binding.dimension) || !in.U32(flag) || flag > 1)
            return false;
        binding.shadow = flag != 0;
    }
    // Bytes left over after the last list also mean a different layout, so the record is refused.
    if (!in.U32(shader.floatRegistersUsed) || !in.Ranges(shader.floatConstants) || !in.Ranges(shader.intConstants) ||
        !in.Ranges(shader.boolConstants) || !in.AtEnd())
        return false;
    prepared->m_vCode.assign(words, words + count);
    out = std::move(prepared);
    return true;
}

}  // namespace Platform::D3DX
