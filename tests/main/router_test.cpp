// The command router: names, argument decoding in order, answers, and which bodies run.
#include "main/router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json_value.hpp"

namespace zuna::app {
namespace {

using nlohmann::json;

// Bodies that record what reached them and answer as told.
struct Recorder {
    // Each body appends one line describing its arguments, so a test can check both that a body
    // ran and which values reached it.
    std::vector<std::string> calls;
    // Both print bodies return this, so a test can make printing succeed or fail.
    Status<std::string> print_status;
    CommandBodies bodies() {
        CommandBodies b;
        b.list_usb_printers = [this] {
            calls.push_back("list");
            // The fixed answer lets the table check that list results pass through route
            // unchanged.
            return json::array({{{"vendorId", 1}}});
        };
        b.detect_printer = [this](std::uint16_t v, std::uint16_t p) {
            calls.push_back("detect " + std::to_string(v) + " " + std::to_string(p));
            return json{{"found", false}, {"product_name", nullptr}};
        };
        b.print_receipt = [this](const receipt::ReceiptData& d, std::uint16_t v, std::uint16_t p) {
            calls.push_back("receipt " + d.companyName + " " + std::to_string(v) + " " +
                            std::to_string(p));
            return print_status;
        };
        b.print_test_page = [this](std::uint16_t v, std::uint16_t p, const std::string& c) {
            calls.push_back("test " + std::to_string(v) + " " + std::to_string(p) + " [" + c + "]");
            return print_status;
        };
        return b;
    }
};

struct Outcome {
    bool handled = false;
    std::optional<bool> ok;  // unset: not answered
    json value;
};

Outcome route_call(const std::string& name, shell::Payload payload, Recorder& recorder) {
    Outcome out;
    // The reply stores ok and value into out, and it fails the test if route answers the same call
    // twice.
    shell::Call call{name, std::move(payload), shell::Reply([&](bool ok, const json& v) {
                         EXPECT_FALSE(out.ok.has_value()) << "answered twice";
                         out.ok = ok;
                         out.value = v;
                     })};
    // handled is route's own verdict on the name; ok stays unset unless the reply was invoked.
    out.handled = route(call, recorder.bodies());
    return out;
}

json parse(const std::string& text) {
    auto parsed = zuna::json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    // Falls back to a default json after recording the failure, so the case keeps running.
    return parsed ? *parsed : json();
}

// A minimal receipt record whose companyName, "UAB A", shows up in the recorded receipt call.
const std::string kReceipt =
    R"({"companyName":"UAB A","receiptNumber":"1","date":"d","lang":"lt","lines":[],)"
    R"("subtotal":0,"vatTotal":0,"total":0,"totalRounded":0,"roundingDiff":0,"vatSummary":[]})";

struct Case {
    const char* label;
    const char* command;
    std::string args;       // JSON text
    bool ok;                // resolved, else rejected
    // In rejected cases this is compared exactly against the JSON string value, not parsed.
    std::string answer;     // JSON text of the value, or the error text
    const char* body_call;  // what the body saw, "" when it must not run
};

// Test names and failure messages show the case's label.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Every argument error has this one shape, so a table entry only names the command, the key and
// the decoder's reason.
std::string args_error(const char* command, const char* key, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

class RouterCases : public testing::TestWithParam<Case> {};

TEST_P(RouterCases, AnswersAndRunsTheBodyOnlyWhenTheArgumentsDecode) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.label);
    Recorder recorder;
    // A default status, which the table expects both print commands to answer with null.
    recorder.print_status = {};
    const Outcome out = route_call(c.command, parse(c.args), recorder);
    EXPECT_TRUE(out.handled);
    ASSERT_TRUE(out.ok.has_value()) << "not answered";
    EXPECT_EQ(*out.ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(out.value, parse(c.answer));
    } else {
        ASSERT_TRUE(out.value.is_string()) << "errors are JSON strings";
        EXPECT_EQ(out.value.get<std::string>(), c.answer);
    }
    if (*c.body_call) {
        EXPECT_EQ(recorder.calls, std::vector<std::string>{c.body_call});
    } else {
        // gtest evaluates the streamed message only when the expectation fails, that is when calls
        // is non-empty, so front() is not reached on an empty vector.
        EXPECT_TRUE(recorder.calls.empty()) << "body ran: " << recorder.calls.front();
    }
}

const char* const dp = "detect_printer";
const char* const pr = "print_receipt";
const char* const pt = "print_test_page";

// Keys are decoded in a fixed order and the first failure is reported: vendorId before productId,
// and data before the ids. A payload that is not an object reads as a missing first key, and
// list_usb_printers ignores its arguments. The body runs only when every key decodes. Tests are
// named by index because the labels contain spaces, and PrintTo shows each label.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterCases,
    testing::Values(
        Case{"list, no arguments", "list_usb_printers", "null", true, R"([{"vendorId":1}])",
             "list"},
        Case{"list, arbitrary members", "list_usb_printers", R"({"vendorId":"x"})", true,
             R"([{"vendorId":1}])", "list"},
        Case{"detect", dp, R"({"vendorId":1234,"productId":5678})", true,
             R"({"found":false,"product_name":null})", "detect 1234 5678"},
        Case{"detect, bounds", dp, R"({"vendorId":0,"productId":65535,"x":[]})", true,
             R"({"found":false,"product_name":null})", "detect 0 65535"},
        Case{"vendorId missing", dp, R"({"productId":1})", false,
             args_error(dp, "vendorId", "command detect_printer missing required key vendorId"),
             ""},
        Case{"arguments not an object", dp, "[1,2]", false,
             args_error(dp, "vendorId", "command detect_printer missing required key vendorId"),
             ""},
        Case{"vendorId 65536", dp, R"({"vendorId":65536,"productId":1})", false,
             args_error(dp, "vendorId", "invalid value: integer `65536`, expected u16"), ""},
        Case{"vendorId -1", dp, R"({"vendorId":-1,"productId":1})", false,
             args_error(dp, "vendorId", "invalid value: integer `-1`, expected u16"), ""},
        Case{"vendorId beyond 64 bits", dp, R"({"vendorId":18446744073709551616,"productId":1})",
             false,
             args_error(dp, "vendorId",
                        "invalid value: integer `18446744073709551616`, expected u16"),
             ""},
        Case{"vendorId 1.0", dp, R"({"vendorId":1.0,"productId":1})", false,
             args_error(dp, "vendorId", "invalid type: floating point `1.0`, expected u16"), ""},
        Case{"vendorId 1234.5", dp, R"({"vendorId":1234.5,"productId":1})", false,
             args_error(dp, "vendorId", "invalid type: floating point `1234.5`, expected u16"), ""},
        Case{"vendorId string", dp, R"({"vendorId":"1234","productId":1})", false,
             args_error(dp, "vendorId", R"(invalid type: string "1234", expected u16)"), ""},
        Case{"vendorId null", dp, R"({"vendorId":null,"productId":1})", false,
             args_error(dp, "vendorId", "invalid type: null, expected u16"), ""},
        Case{"productId checked after vendorId", dp, R"({"vendorId":1,"productId":[1]})", false,
             args_error(dp, "productId", "invalid type: sequence, expected u16"), ""},
        Case{"data decoded first", pr, "{}", false,
             args_error(pr, "data", "command print_receipt missing required key data"), ""},
        Case{"ids after the record", pr, R"({"data":)" + kReceipt + R"(,"productId":2})", false,
             args_error(pr, "vendorId", "command print_receipt missing required key vendorId"), ""},
        Case{"receipt printed", pr, R"({"data":)" + kReceipt + R"(,"vendorId":1,"productId":2})",
             true, "null", "receipt UAB A 1 2"},
        Case{"test page, empty company", pt, R"({"vendorId":1,"productId":2,"companyName":""})",
             true, "null", "test 1 2 []"},
        Case{"test page, company kept as sent", pt,
             R"({"vendorId":1,"productId":2,"companyName":" Ąžuolas \"x\" "})", true, "null",
             "test 1 2 [ Ąžuolas \"x\" ]"},
        Case{"test page, company null", pt, R"({"vendorId":1,"productId":2,"companyName":null})",
             false, args_error(pt, "companyName", "invalid type: null, expected a string"), ""},
        Case{"test page, company number", pt, R"({"vendorId":1,"productId":2,"companyName":5})",
             false, args_error(pt, "companyName", "invalid type: integer `5`, expected a string"),
             ""}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(Router, RecordErrorsComeFromTheDecoder) {
    Recorder recorder;
    const json record = parse(R"({"receiptNumber":"1"})");
    // The expected reason comes from decode_receipt itself, so the test follows that decoder's
    // wording instead of fixing it here.
    const auto expected = receipt::decode_receipt(record);
    ASSERT_FALSE(expected.ok());
    const Outcome out =
        route_call(pr, json{{"data", record}, {"vendorId", 1}, {"productId", 2}}, recorder);
    // The decoder's error is wrapped under the key data, like any other argument error.
    EXPECT_EQ(out.value, json(args_error(pr, "data", expected.error())));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(Router, BytesPayloadNamesTheFirstKey) {
    const std::pair<const char*, const char*> firsts[] = {
        {dp, "vendorId"}, {pr, "data"}, {pt, "vendorId"}};
    for (const auto& [command, key] : firsts) {
        Recorder recorder;
        // A bytes payload fails on the first key each command decodes, and the reason names that
        // key.
        const Outcome out = route_call(command, shell::Bytes{1, 2, 3}, recorder);
        EXPECT_EQ(out.value,
                  json(args_error(command, key,
                                  std::string("command ") + command + " expected a value for key " +
                                      key + " but the IPC call used a bytes payload")));
        EXPECT_TRUE(recorder.calls.empty());
    }
    Recorder recorder;
    // list_usb_printers reads no keys, so even a bytes payload resolves.
    EXPECT_EQ(route_call("list_usb_printers", shell::Bytes{1}, recorder).ok, true)
        << "list decodes nothing, so bytes do not matter";
}

TEST(Router, PrintErrorsPassUnchanged) {
    for (const char* command : {pr, pt}) {
        Recorder recorder;
        // The print bodies' own error text must reach the caller unchanged, without the args_error
        // wrapping.
        recorder.print_status =
            err(std::string("Failed to open USB printer: IO error: USB device not found"));
        // Converting pr to std::string turns this into a content comparison rather than a pointer
        // comparison. The receipt needs data plus the ids, and the test page needs the ids plus
        // companyName.
        const json args = command == std::string(pr)
                              ? json{{"data", parse(kReceipt)}, {"vendorId", 1}, {"productId", 2}}
                              : json{{"vendorId", 1}, {"productId", 2}, {"companyName", "A"}};
        const Outcome out = route_call(command, args, recorder);
        EXPECT_EQ(out.ok, false);
        EXPECT_EQ(out.value, json("Failed to open USB printer: IO error: USB device not found"));
    }
}

TEST(Router, OtherNamesAreLeftUnansweredForTheShell) {
    // Names match exactly and case-sensitively. Other case, surrounding whitespace, prefixes,
    // extra letters, the empty name and plugin-style names are all left alone.
    for (const char* name : {"Detect_printer", "detect_printer ", " detect_printer", "detect",
                             "list_usb_printers\n", "print_receipts", "", "plugin:app|version"}) {
        Recorder recorder;
        const Outcome out = route_call(name, json::object(), recorder);
        // Unhandled names are neither answered nor run, which leaves the call for the shell.
        EXPECT_FALSE(out.handled) << name;
        EXPECT_FALSE(out.ok.has_value()) << name;
        EXPECT_TRUE(recorder.calls.empty()) << name;
    }
}

}  // namespace
}  // namespace zuna::app
