/*
 * Pins the canonical text of a JSON value and the SHA-256 digest taken over it, so that values
 * with the same content agree whatever their source or layout. Small helpers parse, canonicalize
 * and hash; they record a failed step and go on with an empty result, which lets the tests compare
 * plain values. The byte tests fix member order, dropped nulls, escapes and number form. The
 * digest tests build on that form, comparing either with fixed digests or two values with each
 * other. Numbers get the closest attention, because one differing digit changes the whole digest.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "canonical/canonical.hpp"

namespace canonical = kivo::canonical;
using kivo::json::Value;

namespace {

// A text that does not parse is reported and replaced by null. EXPECT is needed here because
// ASSERT returns without a value and does not compile in a function that has a result.
Value parsed(std::string_view text) {
    auto v = kivo::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(Value());
}

// An error is recorded and gives an empty string. That cannot pass for a real result, since even
// the shortest values have text, such as the four bytes of null.
std::string bytesOf(const Value& v) {
    auto c = canonical::Canonicalize(v);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    return c.value_or("");
}

// Calls Hash instead of hashing the text from bytesOf, so the path from value to digest inside
// Hash is what gets tested.
std::string hashOf(const Value& v) {
    auto h = canonical::Hash(v);
    EXPECT_TRUE(h) << (h ? "" : h.error().text());
    return h.value_or("");
}

// Null members of objects disappear at any depth, while nulls in arrays stay, because dropping one
// would shift the elements after it. So [{"k":null}] keeps its element and becomes [{}], and
// [null,null] is unchanged. A null that is the whole value is kept too.
TEST(Canonicalize, BytesTable) {
    struct Case {
        Value in;
        std::string out;
    } cases[] = {
        {parsed(R"({"header":{"id":1},"body":{"a":null,"b":[1,null,2]}})"),
         R"({"body":{"b":[1,null,2]},"header":{"id":1}})"},
        {parsed(R"({"z":{"y":null},"a":[{"k":null}]})"), R"({"a":[{}],"z":{}})"},
        {parsed(R"({"b":1,"B":2,"a":3,"é":4,"z":5})"), "{\"B\":2,\"a\":3,\"b\":1,\"z\":5,\"\xC3\xA9\":4}"},
        {Value("<a href=\"x\">&</a>"), R"("<a href=\"x\">&</a>")"},
        {Value("tab\tline\ncr\r\x01"), R"("tab\tline\ncr\r\u0001")"},
        {Value("x\xE2\x80\xA8y\xE2\x80\xA9z"), R"("x\u2028y\u2029z")"},
        {Value("bad\xFFutf8"), R"("bad\ufffdutf8")"},
        {Value(3.0), "3"},
        {Value(-0.0), "0"},
        {Value(2.5), "2.5"},
        {Value(1e21), "1e+21"},
        {Value(1e20), "100000000000000000000"},
        {Value(1e-7), "1e-7"},
        {Value(0.000001), "0.000001"},
        {Value(true), "true"},
        {Value(nullptr), "null"},
        {Value::object(), "{}"},
        {Value::array(), "[]"},
        {parsed("[null,null]"), "[null,null]"},
    };
    for (const auto& c : cases) EXPECT_EQ(bytesOf(c.in), c.out) << c.out;
}

// The first digest is SHA-256 of the two bytes {}, so both can be recomputed with any SHA-256
// tool. They also fix the form: 64 lower-case hex digits with no prefix.
TEST(Hash, KnownVectorAndForm) {
    EXPECT_EQ(hashOf(Value::object()), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    // SHA-256 of the four bytes "null".
    EXPECT_EQ(hashOf(Value(nullptr)), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
}

// Writing a member as null and leaving it out count as the same content. In a list the null takes
// up a position, so the two lists must not collide.
TEST(Hash, NullMemberEqualsMissingButListNullsCount) {
    EXPECT_EQ(hashOf(parsed(R"({"header":{"id":1},"body":{"a":null}})")),
              hashOf(parsed(R"({"header":{"id":1},"body":{}})")));
    EXPECT_NE(hashOf(parsed("[1,null,2]")), hashOf(parsed("[1,2]")));
}

TEST(Hash, IntegersAndWholeDoublesAgree) {
    // The same content decoded from YAML (integers) and from JSON (doubles).
    Value fromYaml = {{"header", {{"id", 48241}}}, {"body", {{"n", 3}, {"big", std::int64_t{1} << 53}}}};
    // Each number here is held as a double, the last being 2^53, yet it has to print without a
    // fraction: 48241.0 becomes 48241, as the integer does.
    Value fromJson = {{"header", {{"id", 48241.0}}}, {"body", {{"n", 3.0}, {"big", 9007199254740992.0}}}};
    EXPECT_EQ(hashOf(fromYaml), hashOf(fromJson));
    // Whole doubles that fit 64 bits print exactly like the integer.
    for (std::int64_t n : {std::int64_t{1} << 60, std::int64_t{123456789012345680}, -(std::int64_t{1} << 62)}) {
        // Both sides go through the shortest form of the double. For 2^60 that is
        // 1152921504606847000 and not the exact digits 1152921504606846976.
        EXPECT_EQ(bytesOf(Value(static_cast<double>(n))), bytesOf(Value(n))) << n;
    }
    // A fraction must survive: cutting 3.5 to 3 on the way to the integer form would make these
    // two equal.
    EXPECT_NE(hashOf(Value(3)), hashOf(Value(3.5)));
}

// The number form and hash checked against an implementation written
// independently of ours (a short Python script over random doubles, run once:
// the shortest repr of each double, laid out as a plain decimal inside
// [1e-6, 1e21) and in exponent form outside, then SHA-256 of
// {"body":{"n":X},"header":{"id":1,"kind":"flow"}}). A service computing
// versions from the same rules must agree byte for byte.
TEST(Hash, AgreesWithAnIndependentImplementation) {
    // Two rows sit on the border at 1e21: bits 4921056587992461136 print as 1e+21, and one less
    // gives 999999999999999900000, the largest double still laid out as a plain decimal. Others
    // lie just under 1e-6, at 2^60, next to 2^53 and close to the largest double, with both signs.
    struct Case {
        // Giving the bits names one exact double, with no decimal literal whose rounding could
        // blur which value is meant.
        std::uint64_t bits;  // the double's IEEE 754 bits
        const char* number;
        const char* hash;
    } cases[] = {
        {4918311229830892506ull, "640160415046876500000", "48a69035c6e25040743be2cb93d7a7c05618187948b448ac45b84020aa85d30b"},
        {14131526046205264858ull, "-134965080414443960000", "24c2ca0158da4725949f43c2f65bae02df4977e1a2812bd73e5234f1321c56bb"},
        {14140716489407008690ull, "-551869396968554000000", "3142a5202d8fe1c0a2cd809a46292ec1daf27d03c9a85cf9ccd248dc008bcb2f"},
        {14074056685715160150ull, "-19245799238922584", "c3e55b1ecaec3fddba1424400b5d944711f33cb294a37442fe9dafa0a77ee289"},
        {4912192784534638742ull, "254698793473428620000", "fbbd80efe7b9df3d423da1e369a7b926be02433d41ae2ff190bf3f902bd8bb66"},
        {4917303757555966560ull, "549202409693244300000", "253e948f4b144c49877f7c2ae8a57e546202aecce9dd44a019ff24c118ac833e"},
        {4919909207319944980ull, "849610520491962400000", "e06e7dfd552f645b2246c06e921f5b584e8bbb4bf3304b88d3fd3aabc31fb443"},
        {14140006000608596426ull, "-505306803075807840000", "fc48908331a03357dba64a2d50b9e06febbd501034ddcb74ae319ed02e4c71ab"},
        {4919302650742142148ull, "770107936726189600000", "ff626e337713c2a6d4f630bd9e56b249d0f7c240fa79dfd65fd2ee122984e84d"},
        {14143808463553451781ull, "-918714218900991100000", "48165d5f80dbbda07f4861f22756742addf05d97370d60e7e545e09ea3a0ca22"},
        {4917215875213371147ull, "543442952488911300000", "98de7f93ba6c7c902e62728b0f70f0f7b0e807f86b921577b063c912e56b2add"},
        {4905412390863636004ull, "90046403125843660000", "0a1be82b15bc61757719c9ae6f8eba4e40aec4dd18ea993ed03e0e5ed11801b0"},
        {4917642510076036708ull, "571402894848561500000", "c9976cf8b26976c48261b5f7c913cd84c0b79467a0022ba7979b56d829445ca5"},
        {14124086034785682422ull, "-43427454805421770000", "0a397ab8327b19bcde35e07ce6beb3ed7ceea25e1c8da591767d7fe7c8ec2e96"},
        {4877398396442247168ull, "1152921504606847000", "de280435d6f8f13e30346f861848164617b628db4f5451dd098c08e95921ba01"},
        {4845873199050653697ull, "9007199254740994", "2e4d487b1bb2e96e12a937a2a00ffe805083fe4ce82e725ec0f7c856b0cb9ee2"},
        {14118784831806504960ull, "-18446744073709552000", "7b3043428499c1e71bc103632fb70446b632d24fe7237912c5504c6d30609758"},
        {4921056587992461136ull, "1e+21", "a9209ee70a4d6bd6fde83d88c7a6c6dd04fc7c5a665e69041100f006c88611fc"},
        {4921056587992461135ull, "999999999999999900000", "01ffae45ed5dabe3944fa5165e05d5e07bbc7159c05a70246fb0c10ddef48eb2"},
        {4516261946753468533ull, "8.638380550511848e-7", "87ad4751831853e2db6bb6c71d5aa9d62306a972d79cbdc331526d12c642898f"},
        {13739593169808141264ull, "-8.595167258774401e-7", "fd5b0667b4720e0c5e238c94c4e70a548a6c9046e4c95d7cdcd03a679d9c84ea"},
        {13728520965357019319ull, "-1.6021894904479742e-7", "d91aafe2e9443a3d745a3fb20d177d126d4764e3ee454e41b9b096fe0dd4bacf"},
        {4603633167796646214ull, "0.6059539815883361", "07de76fcd058126d64eeced64d251c084ead9efc7119f1785e046310948ffbd6"},
        {4606649550435916325ull, "0.9408397273080636", "01030fe463e9a0f8f4b58c0e0935b03b27a548e89afe08b48d3f1830d3c8be36"},
        {4590094764790372682ull, "0.0753611635208006", "c036cc8c94c59f537d0753e40bacd63d7e98b9e67d7ab315ff31a806664a1538"},
        {4693254341067604309ull, "582906.531044046", "51ef6e49a1dab7209fdf7f4617d315733af796a97289b413a5370e1d66cfd147"},
        {4665709373988636814ull, "8173.955654950942", "168e9f904c9be7f6317b90930bdec12e4055278479413ec4bc9823f2d7aa73c5"},
        {13915073066506030505ull, "-463182.641306127", "5a3d9fb20e9219eddd80328fff549a2a2f295af0c0f76ca957dec909ca2849ff"},
        {4852068814698043670ull, "24782462589559896", "1d82433abdd08f37a1b73c722b21cfcaac4336b3681168855a32fe168e56b2b2"},
        {14082869819830800843ull, "-73878154730085550", "00eda38748fb0d6fae7d2a6fdb96d35eda5812d2a0c013eb64de4b836016c863"},
        {4859513647868232159ull, "74131993005399540", "20737cab2166310467d6b7642b399be735784fa9464e73057675d1d6b050362a"},
        {14147694458536254559ull, "-1.6755270858564224e+21", "ec6d29057d1e1c4fca571fe5c8b6dc438cbbfd74a2ac63ff5d7745d28ce55385"},
        {14156678589526799935ull, "-6.677919515228507e+21", "392756f84212210d1957f2314ad27aa5f79874c4a96d2bc296353ca53b7353cc"},
        {4933355586568305489ull, "6.729335282055633e+21", "952a9814c559cbe7b836f7c3a024a2194b957c4acbbb480bf8e96f84675fcb6e"},
        {18434309204829133619ull, "-5.567925070964604e+307", "df143616a858e2c240bd5d88507d95a156eb63dd06067159ade468a73afc2719"},
        {9203826439766773231ull, "1.865112937963687e+307", "e9a09fe23327b11ab13eb367f55fe8bd0c23dd1a024997fd05856e4c38b13aa1"},
        {18425145720113603792ull, "-1.3529911649365804e+307", "dc31d7014bb3eabdb73032bc4e4da52a3de8905530be65a8a69e8bd4e90eaf1c"},
        {15461554416689191722ull, "-1.0847842854452696e+109", "1e611c91b200e821d726d7ce0b549b0454ba3f188d45b6900f2ffbb89867e05a"},
        {9187480177220671967ull, "1.447151691702764e+306", "6d1ee66a85b59e2b47b77a6ef5c8f9b48764ce82af1d03c7b868992b977ce836"},
        {6403938968145357782ull, "1.265365799538996e+120", "d846e4f5c2edf5b64deb0e7062e8ee7b412b0e3dd0a876f2c6f64e836fde8d1c"},
        {14923910529204091046ull, "-1.2536256221603701e+73", "fe2ee4e8a6d50d5899e388f505a903be1479f644d940a840e93e0c69b58a9ae1"},
    };
    for (const auto& c : cases) {
        // bit_cast keeps the 64 bits and reads them as a double; static_cast would convert the
        // integer's value instead.
        double d = std::bit_cast<double>(c.bits);
        // The members are listed with header before body and kind before id, the reverse of the
        // canonical order, so a matching digest also depends on the sorting.
        Value doc = {{"header", {{"kind", "flow"}, {"id", 1}}}, {"body", {{"n", d}}}};
        // The number text is checked apart from the digest. If only the digest fails, the fault
        // lies in the rest of the document or in the hashing and not in the digits.
        EXPECT_EQ(kivo::json::formatNumber(d), c.number) << c.bits;
        EXPECT_EQ(hashOf(doc), c.hash) << c.number;
    }
}

TEST(Hash, IntegersBeyondTwoToTheFiftyThreeAreDoubles) {
    // Payload numbers are doubles: a YAML integer beyond 2^53 hashes as the
    // double the server's JSON reads it as.
    struct Case {
        Value integer;
        // The shortest digits that read back as the same double. 2^53+1 = 9007199254740993 lies
        // halfway between two doubles and goes to the even one, 9007199254740992. The largest
        // signed value rounds up to 2^63 and the largest unsigned one to 2^64, which is why their
        // last digits differ from the integers.
        const char* bytes;
    } cases[] = {
        {Value(std::int64_t{1} << 60), "1152921504606847000"},
        {Value(-(std::int64_t{1} << 60)), "-1152921504606847000"},
        {Value(std::int64_t{9007199254740993}), "9007199254740992"},
        {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854776000"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709552000"},
        {Value(std::int64_t{1} << 53), "9007199254740992"},
        {Value(-(std::int64_t{1} << 53)), "-9007199254740992"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesOf(c.integer), c.bytes) << c.bytes;
        // The getter has to fit the stored type. The largest unsigned value read as signed would
        // be -1, and the comparison would then be made with -1.0 instead of 2^64.
        if (c.integer.is_number_unsigned()) {
            EXPECT_EQ(bytesOf(Value(static_cast<double>(c.integer.get<std::uint64_t>()))), c.bytes);
        } else {
            EXPECT_EQ(bytesOf(Value(static_cast<double>(c.integer.get<std::int64_t>()))), c.bytes);
        }
    }
}

// The two texts differ in white space, in the order of members at each level and in 1 against 1.0.
// None of that is content, so the digests agree.
TEST(Hash, SourceLayoutDoesNotMatter) {
    Value a = parsed(R"({"header": {"kind": "flow", "id": 1}, "body": {"nodes": [{"b": 1, "a": 2}]}})");
    Value b = parsed("{\n  \"body\":{\"nodes\":[{\"a\":2,\"b\":1.0}]},\n\"header\":{\"id\":1,\"kind\":\"flow\"}}");
    EXPECT_EQ(hashOf(a), hashOf(b));
}

// JSON has no text for NaN or the infinities, so canonicalizing returns an error instead of
// writing something in their place. The number sits in a list inside body, so the error has to
// travel up through the nesting, and Hash has to pass it on rather than digest a partial text.
TEST(Canonicalize, NonFiniteNumbersFail) {
    for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        Value v = {{"body", {{"list", Value::array({1, d})}}}};
        auto c = canonical::Canonicalize(v);
        EXPECT_FALSE(c) << d;
        EXPECT_FALSE(canonical::Hash(v)) << d;
    }
}

}  // namespace
