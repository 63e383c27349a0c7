# Entry points. `make run` and `make test` install what they lack, build and go.
SHELL := /bin/bash
BUILD_DIR ?= build
BUILD_TYPE ?= Release
DATA_DIR ?= data
LISTEN ?= 127.0.0.1:8080
SERVICE := $(BUILD_DIR)/service/brenso-service

.PHONY: all deps deps-test deps-bench configure service client run test test-service test-client test-api test-e2e bench clean

all: service client

deps:
	@bash scripts/deps.sh build

deps-test:
	@bash scripts/deps.sh test

deps-bench:
	@bash scripts/deps.sh bench

configure:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

service: configure
	@cmake --build $(BUILD_DIR) -j2

node_modules/.installed: package-lock.json package.json client/package.json tests/package.json
	npm ci --no-audit --no-fund
	@touch $@

client: node_modules/.installed
	npm run build -w client

run: deps service client
	@mkdir -p $(DATA_DIR)
	@echo "Starting Brenso; open the address below in a browser. Stop with Ctrl+C."
	@$(SERVICE) --listen $(LISTEN) --data-dir $(DATA_DIR)

test: deps-test service client
	@$(MAKE) --no-print-directory test-service test-client test-api test-e2e

test-service: service
	bash scripts/with-postgres.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

test-client: node_modules/.installed
	npm run test -w client

test-api: service client
	BRENSO_SERVICE_BIN=$(abspath $(SERVICE)) npm run test:api -w tests

test-e2e: service client
	BRENSO_SERVICE_BIN=$(abspath $(SERVICE)) npm run test:e2e -w tests

bench: deps-bench service client
	bash bench/run.sh

clean:
	rm -rf $(BUILD_DIR) client/build client/.svelte-kit
