# Entry points: make build | test | demo | bench | install | package | dist
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
VERSION ?= 0.1.0
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

PREFIX ?= /usr/local
DIST_DIR ?= dist
# Release builds and archives carry the time of the last commit, not the
# time they were made: two runs on one tree give the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH

.PHONY: deps build release test demo bench install package dist clean

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DKIVO_VERSION=$(VERSION) -DKIVO_WERROR=ON

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DKIVO_VERSION=$(VERSION)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD_DIR)

bench: release
	@bench/run $(RELEASE_DIR)

install: release
	@scripts/install $(RELEASE_DIR) $(PREFIX) $(DESTDIR)

package: release
	@scripts/package $(RELEASE_DIR) $(VERSION)

# What the release download host serves: the archive of this platform,
# checksums.txt, latest.txt and CHANGELOG.md.
dist: release
	@scripts/dist $(RELEASE_DIR) $(VERSION) $(DIST_DIR)

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(DIST_DIR)
