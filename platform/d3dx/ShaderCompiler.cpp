/*
 * Compiles Direct3D 9 style HLSL to SPIR-V through glslang, and checks SPIR-V words against a
 * header test and the SPIRV-Tools validator. The macro list becomes a preamble, while the source
 * is first mapped line by line and then has its integer and bool registers renamed. That same map
 * later turns glslang's log into messages with lines and columns of the original text. After
 * linking, the generated words pass through several edits, and the validator sees the edited
 * result before the caller gets it. PrepareSourceText runs just the mapping, renaming and log
 * conversion.
 */
#include "platform/d3dx/ShaderCompiler.h"

#include <glslang/Include/Types.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/d3dx/SpirvEdits.h"

namespace Platform::D3DX {

namespace {

constexpr uint32_t SPIRV_MAGIC = 0x07230203u;
// A SPIR-V version word holds the major number in its third byte and the minor in its second, so
// 0x00010300 is 1.3. The upper limit matches the validator environment used in ValidateByteCode.
constexpr uint32_t SPIRV_VERSION_MIN = 0x00010000u;
constexpr uint32_t SPIRV_VERSION_MAX = 0x00010300u;
constexpr uint32_t SPIRV_MAX_BOUND = 0x400000u;

// May be called before each compile and from several threads: call_once lets one caller initialise
// while the others wait. The matching finalise is left to process exit, so no compile has to count
// users.
void InitializeGlslang() {
    static std::once_flag once;
    std::call_once(once, [] {
        glslang::InitializeProcess();
        std::atexit([] { glslang::FinalizeProcess(); });
    });
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// First occurrence of token in line not inside a longer identifier.
size_t FindWord(const std::string& line, const std::string& token) {
    // The neighbour test applies only where the token itself begins or ends with an identifier
    // character. "pos" is therefore skipped inside "position", while "+=" is still found in
    // "a+=b". The token must not be empty, because front() and back() are read.
    for (size_t at = line.find(token); at != std::string::npos; at = line.find(token, at + 1)) {
        bool before = at > 0 && IsIdentifierChar(line[at - 1]) && IsIdentifierChar(token.front());
        size_t end = at + token.size();
        bool after = end < line.size() && IsIdentifierChar(line[end]) && IsIdentifierChar(token.back());
        if (!before && !after) return at;
    }
    return std::string::npos;
}

// The largest line number a #line directive may set.
constexpr long long MAX_LINE_NUMBER = 2147483647;

// Reads the decimal number at p (digits only) into value and moves p past
// its digits. False when there are no digits or the number is above
// MAX_LINE_NUMBER; the digits are passed either way.
bool ReadLineNumber(const char*& p, long long& value) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long long read = 0;
    // Digits stop being added once the value is above the limit, so read never exceeds 2147483647
    // * 10 + 9 and cannot overflow, however long the number is. The loop still walks over the
    // remaining digits. On failure value keeps what it had.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if (read <= MAX_LINE_NUMBER) read = read * 10 + (*p - '0');
    if (read > MAX_LINE_NUMBER) return false;
    value = read;
    return true;
}

// Where the lines of the given text are, and how their numbers read after
// #line directives, so messages can be tied back to the text. Logical numbers
// are 64-bit: the lines after "#line 2147483647" count on past the 32-bit range.
struct SourceMap {
    std::vector<std::string> lines;  // physical lines of the original text
    std::vector<long long> logical;  // logical line number of each physical line
    // A #line directive whose numbers the compiler cannot count (it keeps
    // them in 32 bits): the text is refused with this message.
    std::string rangeError;
    // Column shifts made by the register rewrite: physical line -> (column, delta).
    std::map<size_t, std::vector<std::pair<int, int>>> edits;

    void Build(const std::string& text) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            start = end + 1;
        }
        // The piece after a final newline is no line of its own.
        const size_t used = lines.size() - (lines.size() > 1 && lines.back().empty() ? 1 : 0);
        long long next = 1;
        long long directiveLine = 0;
        size_t directiveColumn = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (i < used && next > MAX_LINE_NUMBER && rangeError.empty())
                rangeError = "memory(" + std::to_string(directiveLine) + "," + std::to_string(directiveColumn) +
                             "): error: #line makes line numbers go past " + std::to_string(MAX_LINE_NUMBER) + "\n";
            logical.push_back(next++);
            size_t p = line.find_first_not_of(" \t");
            if (p == std::string::npos || line[p] != '#') continue;
            p = line.find_first_not_of(" \t", p + 1);
            if (p == std::string::npos || line.compare(p, 4, "line") != 0) continue;
            p = line.find_first_not_of(" \t", p + 4);
            if (p == std::string::npos) continue;
            const char* digits = line.c_str() + p;
            long long number = 0;
            if (ReadLineNumber(digits, number)) {
                next = number;
                // The directive's own number was pushed just above, so back() is the line a
                // message about it should name.
                directiveLine = logical.back();
                directiveColumn = p + 1;
            } else if (std::isdigit(static_cast<unsigned char>(line[p])) && rangeError.empty()) {
                rangeError = "memory(" + std::to_string(logical.back()) + "," + std::to_string(p + 1) +
                             "): error: #line number above " + std::to_string(MAX_LINE_NUMBER) + "\n";
            }
        }
    }

    // Original column (1-based) of a column glslang gave for the rewritten text.
    int OriginalColumn(size_t physical, int column) const {
        // Recorded columns are positions in the rewritten line. For "register(i3)" at the start of
        // a line, i3 at column 10 becomes c259, a shift of 2, so the closing parenthesis at column
        // 14 maps back to 12. A column at or before the register is not moved.
        auto it = edits.find(physical);
        if (it == edits.end()) return column;
        int shift = 0;
        for (const auto& [at, delta] : it->second)
            if (at < column) shift += delta;
        return column - shift;
    }

    // Column of a token on the (last) physical line with that logical number; 1 if not found.
    int TokenColumn(long long logicalLine, const std::string& token, size_t& physical, bool& tokenFound) const {
        int found = 0;
        tokenFound = false;
        // Several physical lines can share a number after #line, so the search runs from the end
        // and prefers a line that contains the token. Without a token match, physical is the last
        // line with that number. If no line has the number, physical is left as the caller set it.
        for (size_t i = lines.size(); i-- > 0;) {
            if (logical[i] != logicalLine) continue;
            if (!found) {
                physical = i;
                found = 1;
            }
            if (token.empty()) break;
            size_t at = FindWord(lines[i], token);
            if (at != std::string::npos) {
                physical = i;
                tokenFound = true;
                return static_cast<int>(at) + 1;
            }
        }
        return 1;
    }
};

// register(iN) -> register(c(256+N)), register(bN) -> register(c(272+N)), in
// place, so that glslang files integer and bool registers after the float ones.
// Lines are kept; column shifts are recorded. false with a message for iN/bN >= 16.
bool RewriteRegisters(std::string& text, SourceMap* map, std::string& messages) {
    // Scans the text once, changing it as it goes, so all positions refer to the partly rewritten
    // text. An out-of-range register clears ok but the scan continues, which reports further bad
    // registers in the same run. With a null map no shifts are recorded and no messages are
    // written.
    bool ok = true;
    size_t line = 0, lineStart = 0, scanned = 0;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find("register", pos);
        if (hit == std::string::npos) break;
        size_t p = hit + 8;
        bool wordStart = hit == 0 || !IsIdentifierChar(text[hit - 1]);
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (!wordStart || p >= text.size() || text[p] != '(') {
            pos = hit + 8;
            continue;
        }
        ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        size_t kindAt = p;
        char kind = p < text.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[p]))) : 0;
        size_t digits = p + 1;
        size_t end = digits;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        size_t close = end;
        while (close < text.size() && (text[close] == ' ' || text[close] == '\t')) ++close;
        // Float and sampler registers, and forms without a plain number and a closing parenthesis,
        // stay as written. The limit of four digits keeps the later atoi well within int.
        if ((kind != 'i' && kind != 'b') || end == digits || end - digits > 4 || close >= text.size() ||
            text[close] != ')') {
            pos = hit + 8;
            continue;
        }
        // Keep line bookkeeping up to the hit.
        for (; scanned < kindAt; ++scanned) {
            if (text[scanned] == '\n') {
                ++line;
                lineStart = scanned + 1;
            }
        }
        int index = std::atoi(text.substr(digits, end - digits).c_str());
        // This column already includes shifts from earlier replacements on the same line, which is
        // why the message below passes it through OriginalColumn.
        int column = static_cast<int>(kindAt - lineStart) + 1;
        if (index >= (kind == 'i' ? INT_REGISTERS : BOOL_REGISTERS)) {
            if (map) {
                messages += "memory(" + std::to_string(map->logical[line]) + "," +
                            std::to_string(map->OriginalColumn(line, column)) +
                            "): error: register " + kind + std::to_string(index) + " does not exist\n";
            }
            ok = false;
            pos = end;
            continue;
        }
        // i3 becomes c259 and b3 becomes c275. The two ranges stay apart as long as the integer
        // registers number no more than 16.
        std::string replacement = "c" + std::to_string((kind == 'i' ? 256 : 272) + index);
        size_t oldLength = end - kindAt;
        text.replace(kindAt, oldLength, replacement);
        int delta = static_cast<int>(replacement.size()) - static_cast<int>(oldLength);
        if (map && delta != 0) map->edits[line].push_back({column, delta});
        pos = kindAt + replacement.size();
        // Without this jump the newline scan would start again inside text that has just changed
        // length.
        scanned = pos;  // the replacement holds no newline
    }
    return ok;
}

bool IsIdentifier(const char* name) {
    if (!name || !*name || std::isdigit(static_cast<unsigned char>(*name))) return false;
    for (const char* p = name; *p; ++p)
        if (!IsIdentifierChar(*p)) return false;
    return true;
}

// "#define NAME DEFINITION" lines of the macro list.
bool BuildPreamble(const ShaderMacro* macros, std::string& preamble, std::string& messages) {
    // The list ends at the first entry with a null Name, and a null list gives an empty preamble.
    // One invalid name stops the whole compile.
    for (const ShaderMacro* m = macros; m && m->Name; ++m) {
        if (!IsIdentifier(m->Name)) {
            messages += std::string("error: invalid macro name '") + m->Name + "'\n";
            return false;
        }
        std::string definition = m->Definition ? m->Definition : "";
        // A line break would end the #define and let the rest of the definition be read as source,
        // so it becomes a space.
        for (char& c : definition)
            if (c == '\n' || c == '\r') c = ' ';
        preamble += "#define ";
        preamble += m->Name;
        if (!definition.empty()) preamble += " " + definition;
        preamble += "\n";
    }
    std::string unused;
    // Definitions can contain register(...) text too, and need the same numbering as the source.
    // They have no place in the line map, hence the null map.
    RewriteRegisters(preamble, nullptr, unused);
    return true;
}

// "memory(L): error at column C, ..." with both numbers in range.
bool ReadColumnNote(const std::string& line, long long& lineNumber, long long& column) {
    static const char kHead[] = "memory(";
    static const char kMiddle[] = "): error at column ";
    if (line.rfind(kHead, 0) != 0) return false;
    // Each step moves p past what it matched, so the order of the three reads follows the order of
    // the text. The line number may already be written when a later step fails.
    const char* p = line.c_str() + sizeof(kHead) - 1;
    if (!ReadLineNumber(p, lineNumber)) return false;
    if (std::strncmp(p, kMiddle, sizeof(kMiddle) - 1) != 0) return false;
    p += sizeof(kMiddle) - 1;
    return ReadLineNumber(p, column);
}

// One message line in the form the callers search: "memory(L,C): error: text".
void ConvertLog(const char* log, const SourceMap& map, std::string& messages, bool& anyError) {
    // Converted messages are held back in three parallel vectors, because a later note may still
    // correct the column of an earlier one. Each push must go to all three, or the indexes no
    // longer match.
    std::vector<std::string> converted;
    std::vector<long long> convertedLine;  // logical line of each converted message, -1 without one
    std::vector<bool> tokenColumn;   // column found from the quoted token
    std::string text = log ? log : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;

        // "memory(L): error at column C, ..." carries the column of the error before it.
        long long l = 0, c = 0;
        if (ReadColumnNote(line, l, c)) {
            // The newest message with the same line number gets the column. A column found from a
            // quoted token is already exact and is kept.
            for (size_t i = converted.size(); i-- > 0;) {
                if (convertedLine[i] != l) continue;
                if (tokenColumn[i]) break;
                size_t physical = 0;
                bool unused = false;
                // The empty token is passed to obtain just the physical line, which OriginalColumn
                // needs to undo the register shifts.
                map.TokenColumn(l, "", physical, unused);
                std::string& m = converted[i];
                size_t comma = m.find(',');
                size_t paren = m.find(')');
                if (comma != std::string::npos && paren != std::string::npos)
                    m.replace(comma + 1, paren - comma - 1,
                              std::to_string(map.OriginalColumn(physical, static_cast<int>(c))));
                break;
            }
            continue;
        }
        const char* severity = nullptr;
        size_t rest = 0;
        if (line.rfind("ERROR: ", 0) == 0) severity = "error", rest = 7;
        else if (line.rfind("WARNING: ", 0) == 0) severity = "warning", rest = 9;
        else if (line.rfind("UNIMPLEMENTED: ", 0) == 0) severity = "error", rest = 15;
        else if (line.rfind("NOTE: ", 0) == 0) severity = "warning", rest = 6;
        // A line without a known prefix counts as an error and makes the compile fail, so
        // unfamiliar output is not lost.
        if (!severity) {
            converted.push_back("error: " + line);
            convertedLine.push_back(-1);
            tokenColumn.push_back(false);
            anyError = true;
            continue;
        }
        std::string body = line.substr(rest);
        // Summary lines ("2 compilation errors.  No code generated.") repeat what was said.
        if (body.find("compilation errors") != std::string::npos && body.find(':') == std::string::npos) {
            anyError = true;
            continue;
        }
        if (std::strcmp(severity, "error") == 0) anyError = true;
        // "memory:LINE: 'token' : text"
        const char* number = body.c_str() + 7;
        long long logicalLine = 0;
        if (body.rfind("memory:", 0) == 0 && ReadLineNumber(number, logicalLine)) {
            size_t colon = body.find(':', 7);
            if (colon != std::string::npos) {
                std::string what = body.substr(colon + 1);
                while (!what.empty() && what.front() == ' ') what.erase(0, 1);
                std::string token;
                // The quoted token at the front, as in "'foo' : undeclared identifier", is what
                // TokenColumn searches for. An empty pair of quotes leaves token empty and the
                // column at 1.
                if (what.size() > 2 && what[0] == '\'') {
                    size_t q = what.find('\'', 1);
                    if (q != std::string::npos) token = what.substr(1, q - 1);
                }
                size_t physical = 0;
                bool found = false;
                int column = map.TokenColumn(logicalLine, token, physical, found);
                converted.push_back("memory(" + std::to_string(logicalLine) + "," + std::to_string(column) +
                                    "): " + severity + ": " + what);
                convertedLine.push_back(logicalLine);
                tokenColumn.push_back(found);
                continue;
            }
        }
        // Messages about the macro list carry the preamble's string number -1.
        if (body.rfind("-1:", 0) == 0) {
            size_t colon = body.find(':', 3);
            std::string what = colon == std::string::npos ? body : body.substr(colon + 1);
            while (!what.empty() && what.front() == ' ') what.erase(0, 1);
            body = "macro list: " + what;
        }
        converted.push_back(std::string(severity) + ": " + body);
        convertedLine.push_back(-1);
        tokenColumn.push_back(false);
    }
    for (const std::string& m : converted) messages += m + "\n";
}

// The line map of the text, then the register rewrite; false (messages say
// why) when either refuses the text.
bool MapAndRewrite(std::string& text, SourceMap& map, std::string& messages) {
    // Build has to come first: the rewrite reads map.logical for its messages and adds its column
    // shifts to the map. When the line numbers are refused, the text is left untouched.
    map.Build(text);
    if (!map.rangeError.empty()) {
        messages += map.rangeError;
        return false;
    }
    return RewriteRegisters(text, &map, messages);
}

bool ParseProfile(const char* profile, EShLanguage& stage) {
    // The comma operator in the returns below sets stage and then yields true. An unknown or null
    // profile leaves stage unchanged.
    if (!profile) return false;
    static const char* const kVertex[] = {"vs_2_0", "vs_3_0"};
    static const char* const kPixel[] = {"ps_2_0", "ps_3_0"};
    for (const char* p : kVertex)
        if (std::strcmp(profile, p) == 0) return stage = EShLangVertex, true;
    for (const char* p : kPixel)
        if (std::strcmp(profile, p) == 0) return stage = EShLangFragment, true;
    return false;
}

}  // namespace

bool CompileShader(const char* source, size_t length, const ShaderMacro* macros, const char* entry,
                   const char* profile, std::vector<uint32_t>& byteCode, std::string& messages) {
    // Outputs are cleared first, so after a failure byteCode is empty and messages hold this
    // call's text alone.
    byteCode.clear();
    messages.clear();
    EShLanguage stage = EShLangVertex;
    if (!ParseProfile(profile, stage)) {
        messages = std::string("error: unknown profile '") + (profile ? profile : "(null)") + "'\n";
        return false;
    }
    if (!source) {
        messages = "error: no source text\n";
        return false;
    }
    // The text ends at length or at the first zero byte, whichever comes first.
    std::string text(source, strnlen(source, length));
    const std::string entryName = entry && *entry ? entry : "main";
    if (!IsIdentifier(entryName.c_str())) {
        messages = "error: invalid entry point name '" + entryName + "'\n";
        return false;
    }

    std::string preamble;
    if (!BuildPreamble(macros, preamble, messages)) return false;
    SourceMap map;
    if (!MapAndRewrite(text, map, messages)) return false;

    InitializeGlslang();
    glslang::TShader shader(stage);
    // glslang keeps these pointers rather than copying the text, so the arrays, text, preamble and
    // entryName must stay alive and unchanged until the parse is done.
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    const char* names[] = {"memory"};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setPreamble(preamble.c_str());
    shader.setEntryPoint(entryName.c_str());
    shader.setSourceEntryPoint(entryName.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    const EShMessages flags = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                                       EShMsgHlslOffsets | EShMsgHlslDX9Compatible |
                                                       EShMsgEnhanced);
    bool anyError = false;
    bool ok = shader.parse(GetDefaultResources(), 100, false, flags);
    ConvertLog(shader.getInfoLog(), map, messages, anyError);
    if (!ok) {
        if (!anyError) messages += "error: compilation failed\n";
        return false;
    }
    // Declared after shader so that it is destroyed before it; glslang requires a program to go
    // before the shaders linked into it.
    glslang::TProgram program;
    program.addShader(&shader);
    ok = program.link(flags) && program.mapIO();
    const char* linkLog = program.getInfoLog();
    ConvertLog(linkLog, map, messages, anyError);
    // anyError still holds what the parse log set, so an error line in either log fails the
    // compile even when glslang itself reported success.
    if (!ok || anyError) {
        if (!anyError) {
            messages += linkLog && std::strstr(linkLog, "Entry point not found")
                            ? "error: entry point '" + entryName + "' not found\n"
                            : std::string("error: link failed\n");
        }
        return false;
    }

    // Constants declared without a register (glslang gives them no explicit offset).
    std::set<std::string> unplaced;
    if (program.buildReflection()) {
        for (int i = 0; i < program.getNumUniformVariables(); ++i) {
            const glslang::TObjectReflection& uniform = program.getUniform(i);
            const glslang::TType* type = uniform.getType();
            // Names with '.' or '[' are members or elements rather than whole constants, so they
            // are left out of the set given to SplitRegisterBlock.
            if (type && !type->getQualifier().hasOffset() &&
                uniform.name.find_first_of(".[") == std::string::npos)
                unplaced.insert(uniform.name);
        }
    }

    std::vector<uint32_t> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    // Validation waits for ValidateByteCode below, because the words are still edited after this
    // step.
    options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger, &options);
    std::string spvErrors = logger.getAllMessages();
    if (spirv.empty()) {
        messages += "error: no code generated " + spvErrors + "\n";
        return false;
    }
    std::string error;
    // The size of the float register file depends on the stage, and SplitRegisterBlock is given
    // the one that fits the shader.
    const uint32_t floatRegisters = stage == EShLangVertex ? VS_FLOAT_REGISTERS : PS_FLOAT_REGISTERS;
    if (!SplitRegisterBlock(spirv, unplaced, floatRegisters, error)) {
        messages += "error: " + error + "\n";
        return false;
    }
    MapPositionOutput(spirv);
    WidenVaryings(spirv);
    // Runs after the last edit, so a mistake in any of the edits is reported here instead of
    // reaching the caller as byte code.
    if (!ValidateByteCode(spirv.data(), spirv.size(), error)) {
        messages += "error: generated code is invalid: " + error + "\n";
        return false;
    }
    byteCode = std::move(spirv);
    return true;
}

bool PrepareSourceText(std::string& text, const char* compilerLog, std::string& messages) {
    // False means the text itself was refused. Errors found in the given log end up in messages
    // but do not change the result.
    messages.clear();
    SourceMap map;
    if (!MapAndRewrite(text, map, messages)) return false;
    bool anyError = false;
    ConvertLog(compilerLog, map, messages, anyError);
    return true;
}

bool ValidateByteCode(const uint32_t* words, size_t count, std::string& error) {
    // The cheap header checks come before the validator. Five words is the fixed SPIR-V header, so
    // the reads of words[0] to words[4] below stay in bounds.
    if (!words || count < 5) {
        error = "byte code too short for a SPIR-V header";
        return false;
    }
    if (count > MAX_BYTE_CODE_WORDS) {
        error = "byte code too large";
        return false;
    }
    if (words[0] != SPIRV_MAGIC) {
        error = "not SPIR-V (bad magic number)";
        return false;
    }
    // The range test alone would accept 0x00010001, so the mask also demands that the unused top
    // and bottom bytes are zero.
    if (words[1] < SPIRV_VERSION_MIN || words[1] > SPIRV_VERSION_MAX || (words[1] & 0xFF0000FFu) != 0) {
        error = "unsupported SPIR-V version";
        return false;
    }
    if (words[3] == 0 || words[3] > SPIRV_MAX_BOUND) {
        error = "SPIR-V id bound out of range";
        return false;
    }
    if (words[4] != 0) {
        error = "SPIR-V schema not 0";
        return false;
    }
    // The context and the options hold only tables and settings; each call keeps its own state.
    static const spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_3);
    // Friendly names only word the messages, and building them is a third of the
    // validator's time: they are made only for code that fails.
    static const spv_validator_options quick = [] {
        spv_validator_options options = spvValidatorOptionsCreate();
        if (options) spvValidatorOptionsSetFriendlyNames(options, false);
        return options;
    }();
    // Both statics are created once, on the first call to get this far, and kept for the life of
    // the process. If creation failed, later calls fail here as well.
    if (!context || !quick) {
        error = "SPIR-V validator unavailable";
        return false;
    }
    spv_const_binary_t binary{words, count};
    spv_result_t result = spvValidateWithOptions(context, quick, &binary, nullptr);
    if (result == SPV_SUCCESS) return true;
    spv_diagnostic diagnostic = nullptr;
    // The second run exists to collect the diagnostic with friendly names, so valid code pays for
    // one pass and failing code for two. The general text set next stands when no diagnostic comes
    // back.
    spvValidateBinary(context, words, count, &diagnostic);
    error = "invalid SPIR-V";
    if (diagnostic && diagnostic->error) error += std::string(": ") + diagnostic->error;
    spvDiagnosticDestroy(diagnostic);
    return false;
}

}  // namespace Platform::D3DX
