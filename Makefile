# Convenience entry points; the build itself is CMake (scripts/build.sh).
.PHONY: all test run bench fuzz package clean

all:
	scripts/build.sh

test:
	scripts/test.sh

run:
	scripts/demo.sh

bench:
	scripts/bench.sh

fuzz:
	scripts/fuzz.sh

package:
	scripts/package.sh

clean:
	rm -rf build build-asan build-bench build-fuzz build-pkg
