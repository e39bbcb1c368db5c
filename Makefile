# Set-up and everyday commands. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build test unit host e2e asan tsan layers bench bench-parser bench-login bench-peers bench-base bench-flood bench-idle bench-roster-ver bench-link demo fuzz install clean

all: build

deps:
	@bash tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

# Every test: unit and scenario tests on sim, host tests, end-to-end tests
# (one entry per file, side by side; each starts its own servers).
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

unit: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L unit

host: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L host

e2e: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L e2e

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=ON -DTAVIK_HOST=OFF -DTAVIK_BENCH=OFF
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS) -L unit

# The host tests and a few quick end-to-end tests through the real program,
# all built with ThreadSanitizer (build-tsan). Any report fails the run.
TSAN_E2E ?= test_connect test_login test_messaging
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TSAN=ON -DTAVIK_BENCH=OFF
	cmake --build build-tsan -j$(JOBS) --target tavik tavik-settings test_platform_host
	bash tools/run_tsan.sh build-tsan $(TSAN_E2E)

bench: build
	$(BUILD)/tavik_bench

# The framer and XMLDecode beside memchr, expat, libxml2 (SAX and reader) and
# pugixml on a login stream and one multi-megabyte roster stanza: MB/s and
# the ratios to pugixml and memchr. CONTACTS=, ROSTER_ITEMS=, ROUNDS= narrow it.
bench-parser: build
	$(BUILD)/tavik_parser_bench $(if $(CONTACTS),--contacts $(CONTACTS)) $(if $(ROSTER_ITEMS),--roster-items $(ROSTER_ITEMS)) $(if $(ROUNDS),--rounds $(ROUNDS))

# Every libFuzzer target (Debian's clang) for FUZZ_SECONDS each, side by side;
# corpora are kept in build-fuzz/corpus/. A finding stops its target and
# fails the run.
FUZZ_SECONDS ?= 300
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_FUZZ=ON -DTAVIK_HOST=OFF -DTAVIK_BENCH=OFF
	cmake --build build-fuzz -j$(JOBS) --target fuzz_targets
	bash tools/run_fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The whole program on a large login (500, 5,000 and 50,000 contacts) against
# a scripted server on loopback: time from the first roster byte to the
# version answer, peak RSS. CONTACTS=5000 RUNS=11 narrow it down.
bench-login: build
	python3 bench/login_bench.py --build $(BUILD) $(if $(CONTACTS),--contacts $(CONTACTS)) $(if $(RUNS),--runs $(RUNS))

# Tavik beside minimal clients on libstrophe, gloox and slixmpp (a manual
# benchmark: apt-get install libstrophe-dev libgloox-dev python3-slixmpp).
bench-peers: build
	@pkg-config --exists libstrophe gloox || { echo "bench-peers needs: apt-get install libstrophe-dev libgloox-dev python3-slixmpp"; exit 1; }
	@mkdir -p $(BUILD)/peers
	cc -O2 -Wall -Wextra -o $(BUILD)/peers/strophe_peer bench/peers/strophe_peer.c $$(pkg-config --cflags --libs libstrophe)
	c++ -O2 -Wall -Wextra -o $(BUILD)/peers/gloox_peer bench/peers/gloox_peer.cpp $$(pkg-config --cflags --libs gloox)
	python3 bench/peers_bench.py --build $(BUILD) $(if $(CONTACTS),--contacts $(CONTACTS)) $(if $(RUNS),--runs $(RUNS))

# The base resident size (logged in, empty roster), headless and with the
# window on a virtual X server, and what holds it, mapping by mapping.
bench-base: build
	python3 bench/base_rss.py --build $(BUILD) $(if $(shell command -v Xvfb),--xvfb) $(if $(RUNS),--runs $(RUNS))

# Message floods (10,000 from one sender, 10,000 from 1,000, 100,000 from
# 10,000 strangers), the program and a minimal slixmpp client side by side on
# the same bytes: drain time, RSS growth, reply latency, keys. CASES=one
# narrows it down.
bench-flood: build
	/usr/bin/python3 bench/flood_bench.py --build $(BUILD) $(if $(CASES),--cases $(CASES))

# Two logins with one drive to a server that offers roster versioning: the
# bytes and round trips of a cold login and of one with the roster unchanged.
bench-roster-ver: build
	python3 bench/roster_ver_bench.py --build $(BUILD) $(if $(CONTACTS),--contacts $(CONTACTS))

bench-idle: build
	python3 bench/idle_bench.py --build $(BUILD) $(if $(IDLE_SECONDS),--seconds $(IDLE_SECONDS)) $(if $(FLOOD),--flood $(FLOOD))

# The link through the test bed's fault proxy (300 ms each way) against real
# ejabberd servers: time from a cut to online again with stream management
# resuming and with a full login; idle wake-ups per second and bytes per
# hour. RUNS=5 IDLE=600 widen it.
bench-link: build
	python3 bench/link_bench.py --build $(BUILD) $(if $(RUNS),--runs $(RUNS)) $(if $(IDLE),--idle $(IDLE))

# Builds only the program and the settings editor, which the demo runs.
demo: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target tavik tavik-settings
	bash tools/demo.sh $(BUILD)

# PREFIX/bin/tavik, PREFIX/bin/tavik-settings and PREFIX/share/tavik/assets
# (DESTDIR is honoured too).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
