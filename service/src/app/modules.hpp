// The modules of the service, each adding its routes to the one table.
#pragma once

#include "app/services.hpp"
#include "http/router.hpp"

namespace brenso {

void register_all_routes(http::Router& router, Services& services);

namespace health {
void register_routes(http::Router& router, Services& services);
}
namespace auth {
void register_routes(http::Router& router, Services& services);
}
namespace organisations {
void register_routes(http::Router& router, Services& services);
}
namespace projects {
void register_routes(http::Router& router, Services& services);
}
namespace shell {
void register_routes(http::Router& router, Services& services);
}
namespace help {
void register_routes(http::Router& router, Services& services);
}
namespace directory {
void register_routes(http::Router& router, Services& services);
}
namespace access {
void register_routes(http::Router& router, Services& services);
}
namespace groups {
void register_routes(http::Router& router, Services& services);
}
namespace files {
void register_routes(http::Router& router, Services& services);
}
namespace documents {
void register_routes(http::Router& router, Services& services);
// Files out: previews, downloads, page counts, combined PDFs, ZIPs, thumbnails and extraction.
void register_output_routes(http::Router& router, Services& services);
}  // namespace documents
namespace favorites {
void register_routes(http::Router& router, Services& services);
}
namespace search {
void register_routes(http::Router& router, Services& services);
}
namespace updates {
void register_routes(http::Router& router, Services& services);
}
namespace contracts {
void register_routes(http::Router& router, Services& services);
}
namespace claims {
void register_routes(http::Router& router, Services& services);
// A claim's documents: the progress claim and the payment schedule as PDF.
void register_export_routes(http::Router& router, Services& services);
}  // namespace claims
namespace mail {
void register_transmittal_routes(http::Router& router, Services& services);
// Mail types, statuses, responses, templates and signatures, with their pages (config_routes.cpp).
void register_config_routes(http::Router& router, Services& services);
// The inbox, drafts, item pages, status and response changes, history and deleting (routes.cpp).
void register_item_routes(http::Router& router, Services& services);
// Attachments of mail items and their ZIPs (files_routes.cpp).
void register_file_routes(http::Router& router, Services& services);
// The composition page data, drafts, sending and pasted images (compose.cpp).
void register_compose_routes(http::Router& router, Services& services);
}  // namespace mail

}  // namespace brenso
