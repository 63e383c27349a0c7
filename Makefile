# Entry points. `make run` and `make test` install what they lack, build and go.
SHELL := /bin/bash
BUILD_DIR ?= build
BUILD_TYPE ?= Release
# A Debug build with AddressSanitizer and UndefinedBehaviorSanitizer beside the Release one.
SANITIZE_DIR ?= build-asan
# libFuzzer targets, built with clang; `make fuzz` runs each for FUZZ_SECONDS.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 300
DATA_DIR ?= data
LISTEN ?= 127.0.0.1:8080
SERVICE := $(BUILD_DIR)/service/brenso-service
HOST := $(BUILD_DIR)/src/brenso
# The desktop host talks to the service at its compiled-in address (BRENSO_SERVICE_URL, default
# https://localhost:8443), so `make run` serves HTTPS there when a display exists.
DESKTOP_LISTEN ?= 127.0.0.1:8443
HAVE_DISPLAY := $(if $(or $(DISPLAY),$(WAYLAND_DISPLAY)),yes,)

.PHONY: all deps deps-test deps-bench deps-desktop configure service client desktop run test test-service test-client test-api test-e2e test-desktop test-sanitize test-fuzz test-format fuzz bench clean

all: service client

deps:
	@bash scripts/deps.sh build

deps-test:
	@bash scripts/deps.sh test

deps-bench:
	@bash scripts/deps.sh bench

deps-desktop:
	@bash scripts/deps.sh desktop

configure:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

service: configure
	@cmake --build $(BUILD_DIR) -j2

node_modules/.installed: package-lock.json package.json client/package.json tests/package.json
	npm ci --no-audit --no-fund
	@touch $@

# Rebuilt only when a source of the client changed.
CLIENT_SOURCES := $(shell find client/src client/static client/scripts -type f 2>/dev/null) \
	client/package.json client/svelte.config.js client/vite.config.ts client/tsconfig.json $(wildcard client/.env)
client/build/index.html: node_modules/.installed $(CLIENT_SOURCES)
	npm run build -w client
	@touch $@

client: client/build/index.html

# The desktop host embeds the client build, so it is configured after the client is built.
desktop: deps-desktop client configure
	@cmake --build $(BUILD_DIR) -j2 --target brenso brenso-next brenso_host_tests

ifeq ($(HAVE_DISPLAY),yes)
run: deps deps-desktop service client desktop
	@mkdir -p $(DATA_DIR)
	@bash src/packaging/install-desktop-entry.sh $(HOST) --ca-file $(abspath $(DATA_DIR))/tls/ca.crt >/dev/null || true
	@echo "Starting Brenso: the service on https://localhost:$(lastword $(subst :, ,$(DESKTOP_LISTEN))) and the desktop window. Stop with Ctrl+C."
	@$(SERVICE) --local-tls --listen $(DESKTOP_LISTEN) --data-dir $(DATA_DIR) & svc=$$!; \
	  trap 'kill $$svc 2>/dev/null' EXIT INT TERM; \
	  for i in $$(seq 1 100); do [ -f $(DATA_DIR)/tls/ca.crt ] && break; sleep 0.1; done; \
	  BRENSO_CA_FILE=$(abspath $(DATA_DIR))/tls/ca.crt $(HOST); wait $$svc
else
run: deps service client
	@mkdir -p $(DATA_DIR)
	@echo "Starting Brenso; open the address below in a browser. Stop with Ctrl+C."
	@$(SERVICE) --listen $(LISTEN) --data-dir $(DATA_DIR)
endif

test: deps-test deps-desktop service client
	@$(MAKE) --no-print-directory desktop
	@$(MAKE) --no-print-directory test-format test-service test-client test-api test-e2e test-desktop
	@$(MAKE) --no-print-directory test-sanitize test-fuzz

test-service: service
	bash scripts/with-postgres.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

# The C++ sources follow .clang-format.
test-format:
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format --dry-run --Werror

# The C++ unit tests again, built with the sanitizers (the desktop host's when its libraries exist).
test-sanitize: deps-test client
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DBRENSO_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j2 --target service_tests money_tests sanitize_tests $$(cmake --build $(SANITIZE_DIR) --target help | grep -q brenso_host_tests && echo brenso_host_tests)
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=suppressions=$(abspath scripts/lsan.supp) bash scripts/with-postgres.sh ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j2

# Each fuzz target briefly, from its committed seed corpus.
test-fuzz: deps-test
	bash scripts/fuzz.sh 10 $(FUZZ_DIR)

fuzz: deps-test
	bash scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_DIR)

test-client: node_modules/.installed
	npm run lint
	npm run check -w client
	npm run check -w tests
	npm run test -w client

test-api: service client
	BRENSO_SERVICE_BIN=$(abspath $(SERVICE)) npm run test:api -w tests

test-e2e: service client
	BRENSO_SERVICE_BIN=$(abspath $(SERVICE)) npm run test:e2e -w tests

test-desktop: desktop service
	ctest --test-dir $(BUILD_DIR) -L desktop --output-on-failure
	BRENSO_SERVICE_BIN=$(abspath $(SERVICE)) BRENSO_HOST_BIN=$(abspath $(HOST)) npm run test:desktop -w tests

bench: deps-bench service client desktop
	bash bench/run.sh

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) client/build client/.svelte-kit
