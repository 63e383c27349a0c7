// The money arithmetic against the case tables in tests/fixtures/money, which the client's tests
// read too: both sides must agree to the cent. Cases the tables cannot express (overflow, the
// 64-bit edges) follow them.
#include "money/money.hpp"
#include "money/budget_code.hpp"
#include "money/claims.hpp"
#include "money/json.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace json = boost::json;
using namespace brenso::money;

namespace {

// A table that cannot be opened leaves the text empty, and parsing empty text throws, so a missing
// fixture fails the test instead of passing with no cases.
json::value table(const std::string& name) {
    const auto path = std::filesystem::path(BRENSO_FIXTURES_DIR) / "money" / name;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Amounts and rates stand in the tables as strings, so no binary floating point comes between the
// table and the parser under test.
std::string str(const json::value& v) { return std::string(v.as_string()); }
// A missing key and an explicit null both give nullptr, so a table may write an optional value
// either way. The pointer refers into the object and is valid only while that object lives.
const json::value* field(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v == nullptr || v->is_null() ? nullptr : v;
}
Money money_of(const json::value& v) { return Money::parse(str(v)); }
Decimal decimal_of(const json::value& v) { return Decimal::parse(str(v)); }
// A case without a note is printed whole as JSON, so a failure still shows which row it came from.
std::string note(const json::object& o) { return o.contains("note") ? str(o.at("note")) : json::serialize(o); }

}  // namespace

TEST(MoneyTable, ParsesAndRoundsText) {
    // The object is taken by value because table() returns a temporary. A reference here would
    // dangle, as would the case references taken from it below.
    const auto t = table("rounding.json").as_object();
    for (const auto& c : t.at("money").as_array()) {
        const auto& o = c.as_object();
        const auto parsed = Money::try_parse(str(o.at("text")));
        // A null expectation means the text must be refused, which is different from being read as
        // zero.
        if (o.at("expected").is_null()) {
            EXPECT_FALSE(parsed) << note(o);
        } else {
            // This has to be an ASSERT, since the next line dereferences the optional.
            ASSERT_TRUE(parsed) << note(o);
            EXPECT_EQ(parsed->to_string(), str(o.at("expected"))) << note(o);
        }
    }
    for (const auto& c : t.at("decimal").as_array()) {
        const auto& o = c.as_object();
        const auto parsed = Decimal::try_parse(str(o.at("text")));
        if (o.at("expected").is_null()) {
            EXPECT_FALSE(parsed) << note(o);
        } else {
            ASSERT_TRUE(parsed) << note(o);
            EXPECT_EQ(parsed->to_string(), str(o.at("expected"))) << note(o);
        }
    }
    for (const auto& c : t.at("fromNumber").as_array()) {
        const auto& o = c.as_object();
        // to_number converts integers as well as fractions, so the table may write 12 or 12.5.
        EXPECT_EQ(Money::from_double(o.at("number").to_number<double>()).to_string(), str(o.at("expected"))) << note(o);
    }
}

TEST(MoneyTable, MultipliesAndDivides) {
    const auto t = table("rounding.json").as_object();
    for (const auto& c : t.at("times").as_array()) {
        const auto& o = c.as_object();
        // Two decimals multiply to an amount in cents, so the product is rounded once, and the
        // comparison is between amounts.
        EXPECT_EQ(times(decimal_of(o.at("quantity")), decimal_of(o.at("rate"))), money_of(o.at("expected"))) << note(o);
    }
    for (const auto& c : t.at("percentOfAmount").as_array()) {
        const auto& o = c.as_object();
        EXPECT_EQ(percent_of_amount(money_of(o.at("amount")), decimal_of(o.at("percent"))), money_of(o.at("expected")))
            << note(o);
    }
    for (const auto& c : t.at("percentage").as_array()) {
        const auto& o = c.as_object();
        // The result is compared as text, so the number of decimals printed counts as well as the
        // value.
        EXPECT_EQ(percentage(money_of(o.at("part")), money_of(o.at("whole"))).to_string(), str(o.at("expected")))
            << note(o);
    }
    for (const auto& c : t.at("quotient").as_array()) {
        const auto& o = c.as_object();
        EXPECT_EQ(quotient(money_of(o.at("amount")), decimal_of(o.at("rate"))).to_string(), str(o.at("expected")))
            << note(o);
    }
}

TEST(MoneyTable, FormatsInTheContractCurrency) {
    const auto t = table("format.json").as_object();
    const auto& listed = t.at("currencies").as_array();
    // The sizes must match before the loop indexes both lists by the same position. The comparison
    // by index also makes the order of the currencies part of what is checked.
    ASSERT_EQ(currencies().size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto& o = listed[i].as_object();
        EXPECT_EQ(currencies()[i].code, str(o.at("code")));
        EXPECT_EQ(currencies()[i].label, str(o.at("label")));
        EXPECT_EQ(currencies()[i].symbol, str(o.at("symbol")));
    }
    for (const auto& c : t.at("cases").as_array()) {
        const auto& o = c.as_object();
        EXPECT_EQ(format_text(str(o.at("text")), str(o.at("currency"))), str(o.at("expected"))) << note(o);
    }
}

TEST(MoneyTable, AppliesClaimLineEntries) {
    const auto t = table("lines.json").as_object();
    for (const auto& c : t.at("cases").as_array()) {
        const auto& o = c.as_object();
        const auto& l = o.at("line").as_object();
        const auto* rate = field(l, "rate");
        const auto* variation = field(l, "variation");
        // A missing rate is passed as an empty optional and not as zero, so the two cases stay
        // apart. The variation flag is false when the key is absent, null or false.
        ClaimLine line =
            fresh_line(money_of(l.at("whenComplete")), money_of(l.at("previouslyApproved")),
                       rate ? std::optional(decimal_of(*rate)) : std::nullopt, variation && variation->as_bool());
        const auto& e = o.at("entry").as_object();
        // Only the text "total" selects the total mode; other text means an entry for this claim.
        const Mode mode = str(e.at("mode")) == "total" ? Mode::total : Mode::this_claim;
        const std::string kind = str(e.at("kind"));
        // The entry changes the line in place, and the checks below read the recalculated fields
        // from it. Only an amount is parsed as money; a percentage or a quantity keeps its further
        // decimals.
        if (kind == "percentage")
            enter_percentage(line, mode, decimal_of(e.at("value")));
        else if (kind == "amount")
            enter_amount(line, mode, money_of(e.at("value")));
        else
            enter_quantity(line, mode, decimal_of(e.at("value")));

        const auto& x = o.at("expected").as_object();
        EXPECT_EQ(line.current_claim.to_string(), str(x.at("currentClaim"))) << note(o);
        EXPECT_EQ(line.claimed_to_date.to_string(), str(x.at("claimedToDate"))) << note(o);
        EXPECT_EQ(line.percentage_complete.to_string(), str(x.at("percentageComplete"))) << note(o);
        // The flags listed in the table are set on a default LineFlags and the whole struct is
        // compared, so a flag that is raised without being listed fails the case too.
        LineFlags expected;
        for (const auto& f : x.at("flags").as_array()) {
            if (f == "percentageOver100") expected.percentage_over_100 = true;
            if (f == "exceedsValue") expected.exceeds_value = true;
            if (f == "negativeCurrent") expected.negative_current = true;
        }
        EXPECT_EQ(flags(line), expected) << note(o);
    }
}

TEST(MoneyTable, BulkUpdatesWithinLimits) {
    const auto t = table("lines.json").as_object();
    for (const auto& c : t.at("bulk").as_array()) {
        const auto& o = c.as_object();
        const auto& l = o.at("line").as_object();
        // The line is const: a bulk update hands back a changed copy in its result and leaves the
        // original as it was.
        const ClaimLine line = fresh_line(money_of(l.at("whenComplete")), money_of(l.at("previouslyApproved")));
        const std::string method = str(o.at("method"));
        // The value goes in as a decimal for all three methods, also for the two that set an
        // amount.
        const auto result = bulk_update(line,
                                        method == "percentage"      ? BulkMethod::percentage
                                        : method == "claimedToDate" ? BulkMethod::claimed_to_date
                                                                    : BulkMethod::current_claim,
                                        decimal_of(o.at("value")));
        // The mere presence of "refused" marks the case, whatever its value. Such a case needs no
        // expected figures, hence the continue.
        if (o.contains("refused")) {
            EXPECT_FALSE(result) << note(o);
            continue;
        }
        ASSERT_TRUE(result) << note(o);
        const auto& x = o.at("expected").as_object();
        EXPECT_EQ(result->line.current_claim.to_string(), str(x.at("currentClaim"))) << note(o);
        EXPECT_EQ(result->line.claimed_to_date.to_string(), str(x.at("claimedToDate"))) << note(o);
        EXPECT_EQ(result->line.percentage_complete.to_string(), str(x.at("percentageComplete"))) << note(o);
        // The flag is checked apart from the figures, since the right amounts alone do not show
        // whether the value was reported as cut.
        EXPECT_EQ(result->clamped, x.at("clamped").as_bool()) << note(o);
    }
}

TEST(MoneyTable, AssessesLines) {
    const auto t = table("lines.json").as_object();
    for (const auto& c : t.at("assessments").as_array()) {
        const auto& o = c.as_object();
        const auto& l = o.at("line").as_object();
        const auto* rate = field(l, "rate");
        ClaimLine line = fresh_line(money_of(l.at("whenComplete")), money_of(l.at("previouslyApproved")),
                                    rate ? std::optional(decimal_of(*rate)) : std::nullopt);
        // The claim is entered through the same call as a user's entry, so the derived fields of
        // the line are calculated before the assessment reads them.
        enter_amount(line, Mode::this_claim, money_of(l.at("currentClaim")));
        const auto* assessed = field(o, "assessed");
        const auto* stored = field(o, "storedQuantity");
        // An empty optional says that nothing has been assessed or stored yet, which must remain
        // distinct from an assessed amount or a stored quantity of zero.
        Assessment a = initial_assessment(line, assessed ? std::optional(money_of(*assessed)) : std::nullopt,
                                          stored ? std::optional(decimal_of(*stored)) : std::nullopt);
        // Without an entry, the case checks the initial assessment itself. With one, the entry is
        // applied on top of that starting point, so the order of the two steps matters.
        if (const auto* entry = field(o, "entry")) {
            const std::string kind = str(entry->at("kind"));
            const auto& value = entry->at("value");
            if (kind == "quantity")
                assess_quantity(line, a, decimal_of(value));
            else if (kind == "amount")
                assess_amount(line, a, money_of(value));
            else
                assess_percent(line, a, decimal_of(value));
        }
        const auto& x = o.at("expected").as_object();
        EXPECT_EQ(a.amount.to_string(), str(x.at("amount"))) << note(o);
        EXPECT_EQ(a.quantity.to_string(), str(x.at("quantity"))) << note(o);
        EXPECT_EQ(a.percent_complete.to_string(), str(x.at("percentComplete"))) << note(o);
        EXPECT_EQ(a.edited, x.at("edited").as_bool()) << note(o);
        EXPECT_EQ(needs_justification(line, a), x.at("needsJustification").as_bool()) << note(o);
    }
}

TEST(MoneyTable, TotalsClaims) {
    const auto t = table("lines.json").as_object();
    for (const auto& c : t.at("totals").as_array()) {
        const auto& o = c.as_object();
        std::vector<TotalsLine> lines;
        for (const auto& l : o.at("lines").as_array()) {
            // A line may lack an assessed amount; it is then passed on as empty, and claim_totals
            // decides what counts for it.
            const auto* assessed = field(l.as_object(), "assessed");
            lines.push_back({money_of(l.at("whenComplete")), money_of(l.at("previouslyApproved")),
                             money_of(l.at("currentClaim")),
                             assessed ? std::optional(money_of(*assessed)) : std::nullopt});
        }
        const ClaimTotals totals = claim_totals(lines);
        const auto& x = o.at("expected").as_object();
        EXPECT_EQ(totals.when_complete.to_string(), str(x.at("whenComplete"))) << note(o);
        EXPECT_EQ(totals.previously_approved.to_string(), str(x.at("previouslyApproved"))) << note(o);
        EXPECT_EQ(totals.current_claim.to_string(), str(x.at("currentClaim"))) << note(o);
        EXPECT_EQ(totals.claimed_to_date.to_string(), str(x.at("claimedToDate"))) << note(o);
        EXPECT_EQ(totals.percentage_complete.to_string(), str(x.at("percentageComplete"))) << note(o);
        EXPECT_EQ(totals.amount_this_claim.to_string(), str(x.at("amountThisClaim"))) << note(o);
    }
}

namespace {

// Builds the settings by value from one table object, so nothing in the result points back into
// the JSON. Keys that are left out fall back in one of two ways: a basis or initial rate gets a
// neutral default, while a maximum stays unset.
RetentionConfig config_of(const json::object& o) {
    RetentionConfig c;
    const auto basis = [&](std::string_view key) {
        const auto* v = field(o, key);
        // A missing basis becomes Basis::none, so a table row needs to name only the settings it
        // is about.
        return v ? parse_basis(str(*v)) : Basis::none;
    };
    const auto rate = [&](std::string_view key) {
        const auto* v = field(o, key);
        return v ? decimal_of(*v) : Decimal{};
    };
    // A maximum must not default to zero as the rates do, because the retention code could then
    // not tell "no maximum given" from a maximum of 0.
    const auto optional_rate = [&](std::string_view key) -> std::optional<Decimal> {
        const auto* v = field(o, key);
        if (v == nullptr) return std::nullopt;
        return decimal_of(*v);
    };
    c.basis = basis("basis");
    c.initial_rate = rate("initialRate");
    c.max_value = optional_rate("maxValue");
    c.variation_basis = basis("variationBasis");
    c.variation_initial_rate = rate("variationInitialRate");
    c.variation_max_value = optional_rate("variationMaxValue");
    // The tiers are appended in table order and are not sorted here, so the code under test sees
    // them exactly as the row lists them.
    if (const auto* tiers = field(o, "tiers"))
        for (const auto& t : tiers->as_array())
            c.tiers.push_back({money_of(t.at("threshold")), decimal_of(t.at("rate"))});
    return c;
}

}  // namespace

// The first loop checks the retention due on a single amount. The second works on all lines of a
// claim together, with the contract value and the sum already held as further inputs.
TEST(MoneyTable, HoldsRetention) {
    const auto t = table("retention.json").as_object();
    for (const auto& c : t.at("due").as_array()) {
        const auto& o = c.as_object();
        const auto* variation = field(o, "variation");
        EXPECT_EQ(retention_due(money_of(o.at("amount")), config_of(o.at("config").as_object()),
                                variation && variation->as_bool()),
                  money_of(o.at("expected")))
            << note(o);
    }
    for (const auto& c : t.at("claims").as_array()) {
        const auto& o = c.as_object();
        std::vector<RetentionLine> lines;
        for (const auto& l : o.at("lines").as_array()) {
            const auto* variation = field(l.as_object(), "variation");
            lines.push_back(
                {money_of(l.at("previouslyApproved")), money_of(l.at("thisClaim")), variation && variation->as_bool()});
        }
        const auto held = claim_retention(lines, config_of(o.at("config").as_object()),
                                          money_of(o.at("totalContractValue")), money_of(o.at("heldBefore")));
        // Comparing the complete list of texts checks the number and order of the figures as well
        // as their values, and a failure prints readable amounts.
        std::vector<std::string> got;
        for (const auto& m : held) got.push_back(m.to_string());
        std::vector<std::string> expected;
        for (const auto& e : o.at("expected").as_array()) expected.push_back(str(e));
        EXPECT_EQ(got, expected) << note(o);
    }
}

TEST(MoneyTable, ReadsBudgetCodes) {
    const auto t = table("budget-codes.json").as_object();
    for (const auto& c : t.at("cases").as_array()) {
        const auto& o = c.as_object();
        const auto code = parse_budget_code(str(o.at("text")));
        // A null canonical form marks text that is not a budget code and must be refused.
        if (o.at("canonical").is_null()) {
            EXPECT_FALSE(code) << str(o.at("text"));
            continue;
        }
        ASSERT_TRUE(code) << str(o.at("text"));
        EXPECT_EQ(code->cost_code, str(o.at("costCode")));
        EXPECT_EQ(code->cost_type, str(o.at("costType")));
        // Writing the parsed code out again must give the canonical spelling, which may differ
        // from the text that was read.
        EXPECT_EQ(budget_code_text(*code), str(o.at("canonical")));
    }
}

TEST(Money, RefusesFiguresOutsideSixtyFourBits) {
    // The largest 64-bit count of cents, 9223372036854775807, so adding a single cent already
    // overflows.
    const Money top = Money::from_cents(std::numeric_limits<std::int64_t>::max());
    EXPECT_THROW(top + Money::from_cents(1), Error);
    EXPECT_THROW(Money::from_cents(std::numeric_limits<std::int64_t>::min()) - Money::from_cents(1), Error);
    // The lowest 64-bit value has no positive counterpart, since its magnitude is one more than
    // the maximum, so the negation must throw.
    EXPECT_THROW(-Money::from_cents(std::numeric_limits<std::int64_t>::min()), Error);
    // Each factor fits on its own, but the product of 8.1e25 is far beyond 64 bits even before it
    // is counted in cents.
    EXPECT_THROW(times(Decimal::parse("9000000000000"), Decimal::parse("9000000000000")), Error);
    // With six decimals this is 2^63 millionths, one more than the largest 64-bit value. The next
    // check shows that one millionth less in size is still read and printed exactly.
    EXPECT_THROW(Decimal::parse("9223372036854.775808"), Error);
    EXPECT_EQ(Decimal::parse("-9223372036854.775807").to_string(), "-9223372036854.775807");
    EXPECT_THROW(Money::from_double(std::numeric_limits<double>::infinity()), Error);
    // The largest products still fit the 128-bit intermediate and round exactly.
    EXPECT_EQ(percent_of_amount(top, Decimal::parse("100")), top);
    // The exact product is 9223372.036854775807, which rounds to 9223372.04.
    EXPECT_EQ(times(Decimal::parse("9223372036854.775807"), Decimal::parse("0.000001")).to_string(), "9223372.04");
}

TEST(Money, RoundsDecimalsToFewerPlaces) {
    EXPECT_EQ(Decimal::parse("33.335").rounded(2).to_string(), "33.34");
    EXPECT_EQ(Decimal::parse("-33.335").rounded(2).to_string(), "-33.33");
    EXPECT_EQ(Decimal::parse("-33.3351").rounded(2).to_string(), "-33.34");
    EXPECT_EQ(Decimal::parse("2.5").rounded(0).to_string(), "3");
    EXPECT_EQ(Decimal::parse("-2.5").rounded(0).to_string(), "-2");
    // Converting a decimal to money follows the same tie rule, so -1.005 gives -1.00 and not
    // -1.01.
    EXPECT_EQ(Money::from_decimal(Decimal::parse("-1.005")).to_string(), "-1.00");
}

TEST(Money, TravelsThroughJson) {
    // Written as numbers and read back exactly, also through the serialised text.
    for (const char* text :
         {"0", "0.01", "-0.01", "1.005", "412318.5", "-1234567.89", "0.1", "0.3", "9999999999999.99"}) {
        // Text with more than two decimals is rounded here, before the round trip: 1.005 is
        // already 1.01 when it is written to JSON.
        const Money m = Money::parse(text);
        EXPECT_EQ(money_from_json(json::parse(json::serialize(to_json(m)))), m) << text;
    }
    // The step of 7 and the factor 1'000'003 share no divisor with 100, so the sweep varies the
    // last two digits while it reaches about a thousand million units in both directions.
    for (std::int64_t cents = -100'000; cents <= 100'000; cents += 7) {
        const Money m = Money::from_cents(cents * 1'000'003);
        // An ASSERT stops at the first mismatch; an EXPECT could report thousands of failures from
        // this loop.
        ASSERT_EQ(money_from_json(json::parse(json::serialize(to_json(m)))), m) << cents;
    }
    const Decimal rate = Decimal::parse("33.335");
    // A rate keeps its third decimal on the way through JSON, where money would have been rounded
    // to cents.
    EXPECT_EQ(decimal_from_json(json::parse(json::serialize(to_json(rate)))), rate);

    struct Case {
        const char* body;
        // An empty optional means that the body must be refused.
        std::optional<std::int64_t> cents;
    };
    // The double nearest to 1.005 lies slightly below it, and yet 101 cents are expected, so the
    // reader has to go by the decimal digits and not scale the binary value. Numbers and quoted
    // numbers are both accepted. The integer 18446744073709551615 is 2^64 - 1, valid JSON but too
    // large for signed 64-bit cents.
    for (const Case& c : std::initializer_list<Case>{{"1.005", 101},
                                                     {"-1.005", -100},
                                                     {"\"2.675\"", 268},
                                                     {"12", 1200},
                                                     {"18446744073709551615", std::nullopt},
                                                     {"\"1,000\"", std::nullopt},
                                                     {"null", std::nullopt},
                                                     {"true", std::nullopt},
                                                     {"[1]", std::nullopt},
                                                     {"1e300", std::nullopt}}) {
        const auto m = money_from_json(json::parse(c.body));
        // Comparing two optionals covers both outcomes at once: a refusal matches only an empty
        // expectation, and cents() is read only when there is a value.
        EXPECT_EQ(m ? std::optional(m->cents()) : std::nullopt, c.cents) << c.body;
    }
}
