// HLSL -> byte code: profiles, messages, macros, byte-code validation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "support/TestShaders.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3DX::Test {
namespace {

// Runs the given text through CompileShader with its whole length and the entry point "main", so a
// test only chooses the text, macros and profile. The tests then read the verdict, the code words
// and the messages, and several pass the words on to ValidateByteCode, TranslateToGLSL or
// PrepareShader. Tests about the length, the entry point or a null profile call CompileShader
// directly instead.
bool Compile(const std::string& text, const ShaderMacro* macros, const char* profile, std::vector<uint32_t>& code,
             std::string& messages) {
    return CompileShader(text.c_str(), text.size(), macros, "main", profile, code, messages);
}

// A smallest pixel shader without macros or a header, so a test that adds text to it knows that
// any message comes from what was added.
const char* const kPlainPixel = "float4 main(float4 c : COLOR0) : COLOR0\n{\n    return c;\n}\n";

// --- profiles ---------------------------------------------------------------

struct ProfileCase {
    const char* profile;
    // Selects the set of switches the test compiles with and the stage it expects back from the
    // translation.
    bool vertex;
    int shaderModel;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProfileCase; without it a failing case is printed as raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.profile; }

class CompileProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(CompileProfile, HeaderShadersCompileToValidByteCodeOfTheirStage) {
    const ProfileCase& c = GetParam();
    for (const char* body : {kBasicShader, kLitShader}) {
        // The two stages take different switches: a vertex shader gets the names of its inputs, a
        // pixel shader gets its features.
        std::vector<std::string> switches = c.vertex ? std::vector<std::string>{"POSITION", "NORMAL", "UV0", "COLOR"}
                                                     : std::vector<std::string>{"TEXTURE", "FOG"};
        MacroList macros(c.vertex, c.shaderModel, switches);
        std::vector<uint32_t> code;
        std::string messages;
        ASSERT_TRUE(Compile(WithHeader(body), macros.Get(), c.profile, code, messages)) << messages;
        // Stricter than the success flag: a mere warning from the shared header or from either
        // body fails here too.
        EXPECT_EQ(messages, "");
        std::string error;
        EXPECT_TRUE(ValidateByteCode(code.data(), code.size(), error)) << error;
        TranslatedShader shader;
        ASSERT_TRUE(TranslateToGLSL(code.data(), code.size(), shader, error)) << error;
        // The stage is read back from the byte code alone, as TranslateToGLSL is given neither the
        // profile nor the macros.
        EXPECT_EQ(shader.stage, c.vertex ? STAGE_VERTEX : STAGE_PIXEL);
    }
}

// The profile string serves as the test name. googletest accepts letters, digits and underscores
// there, so a new case must keep to them and be unique.
INSTANTIATE_TEST_SUITE_P(Profiles, CompileProfile,
                         ::testing::Values(ProfileCase{"vs_2_0", true, 2}, ProfileCase{"vs_3_0", true, 3},
                                           ProfileCase{"ps_2_0", false, 2}, ProfileCase{"ps_3_0", false, 3}),
                         [](const auto& info) { return std::string(info.param.profile); });

TEST(CompileShader, RefusesUnknownProfilesWithAMessage) {
    // The cast is needed because a bare nullptr has a type of its own, and the list could then not
    // be deduced as one of const char*.
    for (const char* profile : {"vs_4_0", "gs_3_0", "ps_1_1", "", static_cast<const char*>(nullptr)}) {
        // Filled beforehand so that the emptiness check proves a refused compile clears the
        // caller's vector, not just that it adds nothing.
        std::vector<uint32_t> code{1, 2, 3};
        std::string messages;
        EXPECT_FALSE(CompileShader(kPlainPixel, std::strlen(kPlainPixel), nullptr, "main", profile, code, messages));
        EXPECT_TRUE(code.empty());
        EXPECT_NE(messages.find("error"), std::string::npos) << (profile ? profile : "null");
    }
}

TEST(CompileShader, StopsAtTheGivenLengthAndAtATerminator) {
    std::string text = std::string(kPlainPixel) + "this is not HLSL";
    std::vector<uint32_t> code;
    std::string messages;
    // The length passed ends before the trailing words, although the buffer and its terminator lie
    // further on. Reading up to the terminator would make this compile fail.
    EXPECT_TRUE(CompileShader(text.c_str(), std::strlen(kPlainPixel), nullptr, "main", "ps_3_0", code, messages))
        << messages;
    // The zeros are added through the count constructor because a string literal holding them
    // would end at its first zero when converted. padded.size() counts both, so the compiler is
    // told of two characters after the text's end.
    std::string padded = std::string(kPlainPixel) + std::string(2, '\0');  // zero-filled buffer
    EXPECT_TRUE(CompileShader(padded.c_str(), padded.size(), nullptr, "main", "ps_3_0", code, messages)) << messages;
    // The counterpart of the first call: with the full length the same buffer must fail, which
    // shows that the trailing words do matter once they are within range.
    EXPECT_FALSE(CompileShader(text.c_str(), text.size(), nullptr, "main", "ps_3_0", code, messages));
}

TEST(CompileShader, MissingEntryPointIsAnError) {
    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_FALSE(CompileShader(kPlainPixel, std::strlen(kPlainPixel), nullptr, "other", "ps_3_0", code, messages));
    EXPECT_TRUE(code.empty());
    EXPECT_NE(messages.find("error: entry point 'other' not found"), std::string::npos) << messages;
}

// --- messages ---------------------------------------------------------------

// Line (1-based) and column (1-based) of the first occurrence of what in text.
std::pair<int, int> Position(const std::string& text, const std::string& what) {
    size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    int line = 1;
    size_t lineStart = 0;
    // Each newline before the match starts a new line just behind it. For "undefinedThing" in the
    // body used below, five newlines precede the match and fifteen characters stand before it on
    // its line, which gives {6, 16}.
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n') ++line, lineStart = i + 1;
    return {line, static_cast<int>(at - lineStart) + 1};
}

struct ErrorCase {
    const char* name;
    std::string text;
    std::string marker;  // where the error is
    int lineOffset;      // reported line = physical line + lineOffset
    int columnOffset;    // reported column = marker column + columnOffset
};

TEST(CompileShader, ErrorsNameMemoryWithTheLineAndColumnOfTheGivenText) {
    const std::string body =
        "float4 a : register(c0);\n"
        "int n : register(i2); bool b : register(b1);\n"
        "float4 main(float4 p : TEXCOORD0) : COLOR0\n"
        "{\n"
        "    float4 x = p * a + n + b;\n"
        "    return x + undefinedThing;\n"
        "}\n";
    // The same error after a header that ends with "#line 0": lines count from the body.
    const std::string header = "float4 h : register(c1);\nint k : register(i3);\n#line 0\n";
    // Here the error shares its line with two register declarations, so a change in their length
    // would shift the column. The marker "= ;" starts at column 55, and the offset of 2 moves the
    // expectation to the semicolon: memory(5,57).
    const std::string onRewrittenLine =
        "float4 main(float4 p : TEXCOORD0) : COLOR0\n"
        "{\n"
        "    return p;\n"
        "}\n"
        "int n : register(i2); bool b : register(b1); float4 q = ;\n";
    const ErrorCase cases[] = {
        {"plain", body, "undefinedThing", 0, 0},
        {"after header", header + body, "undefinedThing", -4, 0},
        {"syntax error behind rewritten registers", onRewrittenLine, "= ;", 0, 2},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> code;
        std::string messages;
        EXPECT_FALSE(Compile(c.text, nullptr, "ps_3_0", code, messages));
        EXPECT_TRUE(code.empty());
        auto [line, column] = Position(c.text, c.marker);
        std::string expected =
            "memory(" + std::to_string(line + c.lineOffset) + "," + std::to_string(column + c.columnOffset) + "): error";
        EXPECT_NE(messages.find(expected), std::string::npos) << "expected " << expected << " in\n" << messages;
        // The search is case-sensitive: the lower-case "error" wanted above passes, while an
        // upper-case "ERROR:" anywhere in the messages fails the test.
        EXPECT_EQ(messages.find("ERROR:"), std::string::npos) << messages;
    }
}

TEST(CompileShader, WarningsAreReportedAndTheCodeIsStillProduced) {
    // The register letter x is the questionable part. The warning is expected at column 12, where
    // the word "register" starts, and not at the x3 inside the brackets.
    const std::string text = std::string("float4 q : register(x3);\n") + kPlainPixel;
    std::vector<uint32_t> code;
    std::string messages;
    ASSERT_TRUE(Compile(text, nullptr, "ps_3_0", code, messages)) << messages;
    EXPECT_FALSE(code.empty());
    EXPECT_NE(messages.find("memory(1,12): warning"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("error"), std::string::npos) << messages;
}

TEST(CompileShader, IntegerAndBoolRegistersBeyondTheFileAreErrorsAtTheirLine) {
    // Direct3D 9 has the integer registers i0 to i15, so i16 is the first one outside. Unlike the
    // warning above, this error points at the register name itself, at column 18.
    const std::string text = std::string("int n : register(i16);\n") + kPlainPixel;
    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_FALSE(Compile(text, nullptr, "ps_3_0", code, messages));
    EXPECT_NE(messages.find("memory(1,18): error"), std::string::npos) << messages;
}

// --- macros -----------------------------------------------------------------

TEST(CompileShader, MacrosChangeTheResult) {
    const std::string text =
        "float4 main() : COLOR0\n"
        "{\n"
        "#ifdef _RED\n"
        "    return float4(VALUE, 0, 0, 1);\n"
        "#else\n"
        "    return float4(0, 0, VALUE, 1);\n"
        "#endif\n"
        "}\n";
    // Takes the list by value so that it can append the null pair that ends a macro array. After a
    // failed compile the returned text is empty, and the caller has to look at ok first.
    auto glslFor = [&](std::vector<ShaderMacro> macros, bool& ok, std::string& messages) {
        macros.push_back({nullptr, nullptr});
        std::vector<uint32_t> code;
        ok = Compile(text, macros.data(), "ps_3_0", code, messages);
        TranslatedShader shader;
        std::string error;
        if (ok) {
            EXPECT_TRUE(TranslateToGLSL(code.data(), code.size(), shader, error)) << error;
        }
        return shader.glsl;
    };
    bool ok = false;
    std::string messages;
    std::string red = glslFor({{"_RED", "1"}, {"VALUE", "0.25"}}, ok, messages);
    ASSERT_TRUE(ok) << messages;
    // The text is matched literally, so this also fixes how constants are printed: the integers 0
    // and 1 of the source must come out as 0.0 and 1.0.
    EXPECT_NE(red.find("vec4(0.25, 0.0, 0.0, 1.0)"), std::string::npos) << red;
    std::string blue = glslFor({{"VALUE", "0.75"}}, ok, messages);
    ASSERT_TRUE(ok) << messages;
    EXPECT_NE(blue.find("vec4(0.0, 0.0, 0.75, 1.0)"), std::string::npos) << blue;
    glslFor({}, ok, messages);  // VALUE undefined
    EXPECT_FALSE(ok);
    EXPECT_NE(messages.find("memory(6,"), std::string::npos) << messages;
}

TEST(CompileShader, MacroDefinitionsStayOnOneLineAndNamesMustBeIdentifiers) {
    const std::string text = "float4 main() : COLOR0\n{\n    return float4(VALUE, 1);\n}\n";
    std::vector<uint32_t> code;
    std::string messages;
    // A #define ends at the end of its line, so a value pasted in with its newlines would be cut
    // to "0.5,". The shader needs all three numbers to fill its float4.
    ShaderMacro multiLine[] = {{"VALUE", "0.5,\n0.5,\n0.5"}, {nullptr, nullptr}};
    EXPECT_TRUE(Compile(text, multiLine, "ps_3_0", code, messages)) << messages;
    ShaderMacro bad[] = {{"1BAD", "1"}, {nullptr, nullptr}};
    EXPECT_FALSE(Compile(text, bad, "ps_3_0", code, messages));
    EXPECT_NE(messages.find("error"), std::string::npos);
    // Pasted into a #define, this name would define A with the value "B 1". It has to be refused
    // as a name, since the shader uses neither A nor B.
    ShaderMacro injected[] = {{"A B", "1"}, {nullptr, nullptr}};
    EXPECT_FALSE(Compile(text, injected, "ps_3_0", code, messages));
}

TEST(CompileShader, SemanticMacrosArriveAsDirect3DSemantics) {
    MacroList macros(true, 3, {"POSITION", "SKIN", "UV0"});
    std::vector<uint32_t> code;
    std::string messages;
    ASSERT_TRUE(Compile(WithHeader(kBasicShader), macros.Get(), "vs_3_0", code, messages)) << messages;
    TranslatedShader shader;
    std::string error;
    ASSERT_TRUE(TranslateToGLSL(code.data(), code.size(), shader, error)) << error;
    // Three switches give four attributes, because SKIN brings both BLENDWEIGHT and BLENDINDICES,
    // and UV0 arrives as TEXCOORD0 with the number 8. Comparing the vectors fixes the order as
    // well as the pairs.
    std::vector<std::pair<std::string, int>> expected = {
        {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"TEXCOORD0", 8}};
    EXPECT_EQ(shader.attributes, expected);
}

TEST(CompileShader, ConcurrentCompilesGiveTheSameCode) {
    MacroList macros(false, 3, {"TEXTURE", "FOG"});
    const std::string text = WithHeader(kLitShader);
    std::vector<uint32_t> reference;
    std::string messages;
    ASSERT_TRUE(Compile(text, macros.Get(), "ps_3_0", reference, messages)) << messages;
    std::vector<std::vector<uint32_t>> results(4);
    // Holds int and not bool because vector<bool> packs its elements into shared words, and
    // threads writing neighbouring flags would then race.
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value since the loop goes on changing it. Each thread writes
        // its own slots of ok and results, while the text and the macros are shared and only read.
        threads.emplace_back([&, t] {
            std::string m;
            ok[t] = Compile(text, macros.Get(), "ps_3_0", results[t], m);
        });
    }
    // The results may be read only once every thread has finished; a joinable std::thread that is
    // destroyed would also end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_TRUE(ok[t]);
        EXPECT_EQ(results[t], reference);
    }
}

// --- byte-code validation ---------------------------------------------------

std::vector<uint32_t> ValidCode() {
    std::vector<uint32_t> code;
    std::string messages;
    // An EXPECT and not an ASSERT, since the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(CompileShader(kPlainPixel, std::strlen(kPlainPixel), nullptr, "main", "ps_3_0", code, messages));
    return code;
}

TEST(ValidateByteCode, AcceptsCompiledCode) {
    std::vector<uint32_t> code = ValidCode();
    std::string error;
    EXPECT_TRUE(ValidateByteCode(code.data(), code.size(), error)) << error;
}

TEST(ValidateByteCode, RefusesWhatIsNotValidSpirv) {
    const std::vector<uint32_t> valid = ValidCode();
    // The cases below index the header and word 5 and cut up to three words off the end, so the
    // module has to be long enough for that.
    ASSERT_GT(valid.size(), 20u);
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    // A SPIR-V header has five words: magic, version, generator, id bound and schema. Four words
    // are one short of it.
    cases.push_back({"header only, short", std::vector<uint32_t>(valid.begin(), valid.begin() + 4)});
    std::vector<uint32_t> garbage(64);
    // The first word comes out as 0, so this module already fails on its magic number; the other
    // words are spread over the 32-bit range.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint32_t>(i * 2654435761u);
    cases.push_back({"garbage", garbage});
    // Works on a fresh copy each time, so every case differs from the valid module in exactly the
    // word it names.
    auto changed = [&](size_t index, uint32_t value) {
        std::vector<uint32_t> words = valid;
        words[index] = value;
        return words;
    };
    cases.push_back({"bad magic", changed(0, 0x12345678u)});
    // SPIR-V's magic is 0x07230203, and here its bytes are reversed. A module in the other byte
    // order is to be refused, not converted.
    cases.push_back({"byte-swapped magic", changed(0, 0x03022307u)});
    // The major version sits in bits 16 to 23 of the word, so this value reads as 2.0.
    cases.push_back({"version 2.0", changed(1, 0x00020000u)});
    cases.push_back({"id bound 0", changed(3, 0)});
    // Every id in a module must be below the bound, so a bound of 2 leaves room for id 1 alone.
    cases.push_back({"id bound too small", changed(3, 2)});
    cases.push_back({"truncated inside an instruction",
                     std::vector<uint32_t>(valid.begin(), valid.begin() + static_cast<long>(valid.size() - 3))});
    // The closing OpFunctionEnd is a single word, so dropping one word leaves whole instructions
    // but an open function. Walking the instruction lengths alone would not notice.
    cases.push_back({"truncated at an instruction (no function end)",
                     std::vector<uint32_t>(valid.begin(), valid.end() - 1)});
    // A body word that claims an instruction longer than the module.
    cases.push_back({"instruction past the end", changed(5, (0xFFFFu << 16) | 17u)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(ValidateByteCode(c.words.data(), c.words.size(), error));
        EXPECT_FALSE(error.empty());
        TranslatedShader shader;
        // Preset so that the check below shows a failed translation clears the output and does not
        // leave an earlier shader's text in it.
        shader.glsl = "stale";
        // Cleared before each further call, so that every entry point has to give a message of its
        // own.
        error.clear();
        EXPECT_FALSE(TranslateToGLSL(c.words.data(), c.words.size(), shader, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(shader.glsl.empty());
        std::shared_ptr<const PreparedShader> prepared;
        error.clear();
        EXPECT_FALSE(PrepareShader(c.words.data(), c.words.size(), prepared, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(prepared, nullptr);
    }
    std::string error;
    // A null pointer with a nonzero count must be refused before any word is read.
    EXPECT_FALSE(ValidateByteCode(nullptr, 100, error));
    std::shared_ptr<const PreparedShader> prepared;
    EXPECT_FALSE(PrepareShader(nullptr, 100, prepared, error));
    // The claimed count is far beyond the real buffer, so the size limit has to be tested before
    // the words are touched. The temporary vector lives until the end of the full statement.
    EXPECT_FALSE(PrepareShader(ValidCode().data(), MAX_BYTE_CODE_WORDS + 1, prepared, error));
    EXPECT_EQ(error, "byte code too large");
}

TEST(PrepareShader, KeepsACopyOfTheCheckedWordsWithTheirTranslation) {
    MacroList macros(true, 3, {"POSITION", "NORMAL", "UV0"});
    std::vector<uint32_t> code;
    std::string messages;
    ASSERT_TRUE(Compile(WithHeader(kLitShader), macros.Get(), "vs_3_0", code, messages)) << messages;
    TranslatedShader direct;
    std::string error;
    ASSERT_TRUE(TranslateToGLSL(code.data(), code.size(), direct, error)) << error;
    // The shader is prepared from this second copy, which leaves the original code untouched for
    // the comparison after the copy has been zeroed.
    std::vector<uint32_t> words = code;
    std::shared_ptr<const PreparedShader> prepared;
    ASSERT_TRUE(PrepareShader(words.data(), words.size(), prepared, error)) << error;
    ASSERT_NE(prepared, nullptr);
    words.assign(words.size(), 0);  // the caller's buffer is not referenced afterwards
    EXPECT_EQ(prepared->Code(), code);
    EXPECT_EQ(prepared->Translation().stage, STAGE_VERTEX);
    EXPECT_EQ(prepared->Translation().glsl, direct.glsl);
    EXPECT_EQ(prepared->Translation().attributes, direct.attributes);
    EXPECT_EQ(prepared->Translation().floatRegistersUsed, direct.floatRegistersUsed);
}

TEST(PrepareShader, RunsOnManyThreadsAtOnce) {
    const std::vector<uint32_t> valid = ValidCode();
    std::vector<uint32_t> broken = valid;
    broken[3] = 2;  // id bound too small
    TranslatedShader expected;
    std::string error;
    ASSERT_TRUE(TranslateToGLSL(valid.data(), valid.size(), expected, error)) << error;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                std::shared_ptr<const PreparedShader> prepared;
                std::string why;
                // The order matters: prepared is dereferenced only after PrepareShader has
                // succeeded. The threads count failures in an atomic, and the main thread checks
                // the total after the joins.
                if (!PrepareShader(valid.data(), valid.size(), prepared, why) ||
                    prepared->Translation().glsl != expected.glsl)
                    ++wrong;
                if (PrepareShader(broken.data(), broken.size(), prepared, why) || why.empty()) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ValidateByteCode, MutatedCodeIsRefusedOrTranslatedButNeverCrashes) {
    MacroList macros(false, 3, {"FOG"});
    const std::string text = WithHeader(kLitShader);
    std::vector<uint32_t> valid;
    std::string messages;
    ASSERT_TRUE(Compile(text, macros.Get(), "ps_3_0", valid, messages)) << messages;
    // The fixed seed makes the sequence repeat from run to run, so for the same byte code a
    // failing mutation can be reproduced.
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<uint32_t> words = valid;
        // Skips the five header words, so the change falls into the instructions, anywhere from
        // word 5 to the last.
        size_t at = 5 + next() % (words.size() - 5);
        // Small values look like ids, opcodes and literals; large ones like garbage.
        words[at] = (i % 2) ? next() % valid[3] : next();
        TranslatedShader shader;
        std::string error;
        if (TranslateToGLSL(words.data(), words.size(), shader, error)) {
            EXPECT_FALSE(shader.glsl.empty());
        } else {
            EXPECT_FALSE(error.empty());
            ++refused;
        }
    }
    // Guards the test itself: if nearly all mutations were accepted, the refusal path would hardly
    // have been exercised. The exact number is left open.
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace Platform::D3DX::Test

namespace Platform::D3DX::Test {
namespace {

// Line numbers are kept in 32 bits by the compiler: a #line that would carry
// them past 2147483647 is refused with a message at the directive, and the
// map itself never overflows (the sanitizer build checks).
TEST(CompileShader, LineDirectivesAreRangeChecked) {
    // The unknown name starts at column 33, which is the column expected wherever this line is
    // reached without a #line error.
    const std::string error = "float4 main() : COLOR0 { return undefinedThing; }\n";
    struct Case {
        const char* name;
        std::string text;
        const char* expected;  // the first message line
    };
    // A directive gives its number to the line after it. With 2147483646 and three empty lines,
    // the second empty line already has the largest number and the third would pass it. Where the
    // largest number falls on the last line, a closing newline starts no further line. The #line
    // errors name the column of the number, such as 7 after "#line ".
    const Case cases[] = {
        {"the largest line is the last", "#line 2147483647\n" + error,
         "memory(2147483647,33): error: 'undefinedThing' : unknown variable"},
        {"the largest line and no newline", "#line 2147483647\n" + error.substr(0, error.size() - 1),
         "memory(2147483647,33): error: 'undefinedThing' : unknown variable"},
        {"lines past the largest", "#line 2147483646\n\n\n\n" + error,
         "memory(1,7): error: #line makes line numbers go past 2147483647"},
        {"after an ordinary directive", "#line 20\n\n#line 2147483647\n\n" + error,
         "memory(21,7): error: #line makes line numbers go past 2147483647"},
        {"too large", "#line 2147483648\n" + error, "memory(1,7): error: #line number above 2147483647"},
        {"far too large", "\n  #  line   99999999999999999999999\n" + error,
         "memory(2,13): error: #line number above 2147483647"},
        {"a later directive brings them back", "#line 2147483647\n#line 5\n" + error,
         "memory(5,33): error: 'undefinedThing' : unknown variable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> code;
        std::string messages;
        EXPECT_FALSE(Compile(c.text, nullptr, "ps_3_0", code, messages));
        // Compares the whole first line, so a different message ahead of the expected one fails
        // too. Without a newline, find gives npos and substr takes everything.
        EXPECT_EQ(messages.substr(0, messages.find('\n')), c.expected) << messages;
    }
}

}  // namespace
}  // namespace Platform::D3DX::Test
