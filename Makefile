# Two entry points for people: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build page run test test-native test-page test-e2e lint format clean

all: build

bootstrap:
	@scripts/bootstrap.sh

# A development build: it trusts a key pair made in the build directory (see context.cmake).
configure: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKALMIR_DEV_UPDATE_KEY=ON $(CMAKE_FLAGS)

# The page is built first when it exists, so the program embeds it.
page: bootstrap
	@if [ -f package.json ]; then npm run --silent build; fi

build: configure page
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-dev.sh $(BUILD_DIR)

test: build
	scripts/test-all.sh $(BUILD_DIR)

# clang-tidy, ESLint and the formatting checks (KALMIR_LINT_FORMAT=0 leaves those out).
lint: build
	JOBS=$(JOBS) scripts/lint.sh $(BUILD_DIR)

format: bootstrap
	scripts/format.sh

clean:
	rm -rf $(BUILD_DIR) dist
