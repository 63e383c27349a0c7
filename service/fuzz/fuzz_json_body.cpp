// JSON bodies under the size limit through the dispatcher: a route reading every kind of field.
// Malformed JSON is refused with 400; anything else reaches the handler, which never throws.
#include "http/dispatch.hpp"
#include "http/fields.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace brenso::http;

namespace {

// The router is declared before the dispatcher because the dispatcher's constructor receives it,
// and members are built in declaration order.
struct Fixture {
    Router router;
    Dispatcher dispatcher;
    Fixture() : dispatcher(router, nullptr, nullptr) {
        router.add({Method::post, "/api/things", Access::public_(),
                    [](Request& r) {
                        auto name = field(r, "name");
                        // A name that is present must arrive with its outer spaces already
                        // trimmed.
                        if (name && (name->starts_with(' ') || name->ends_with(' '))) std::abort();
                        auto raw = raw_field(r, "password");
                        // Valid JSON that isn't an object, such as a list or a number, has no
                        // fields, so the raw read must come back empty.
                        if (!r.json.is_object() && !raw.empty()) std::abort();
                        auto text = text_field(r, "organisationId");
                        (void)non_empty(std::optional<std::string>(text));
                        return ok({{"name", name.value_or("")}});
                    },
                    BodyKind::json});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept, so later inputs don't pay for the setup.
    static Fixture f;
    if (size > effective_body_limit(f.router.routes().front())) return 0;
    Request req;
    req.method = Method::post;
    req.path = "/api/things";
    req.segments = {"api", "things"};
    // Planning needs only the method and path, so it comes before the body is filled in.
    auto plan = f.dispatcher.plan(req);
    if (!plan.route || plan.body != BodyKind::json) std::abort();
    req.body.assign(reinterpret_cast<const char*>(data), size);
    auto res = f.dispatcher.handle(plan, req);
    if (res.status != 200 && res.status != 400) std::abort();
    return 0;
}
