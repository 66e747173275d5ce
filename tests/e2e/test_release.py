"""What a distribution asks of the release: a binary built with Debian's
hardening flags, and a .deb that lintian passes without errors or warnings."""

import re
import shutil
import subprocess

import pytest

from test_packaging import BUILD, ZVR, cache_value

pytestmark = [
    pytest.mark.skipif(
        not (BUILD / "CMakeCache.txt").is_file(), reason="ZVR_BIN is not the zvr of a CMake build tree"
    ),
    # cpack shares the build tree's install state with test_packaging.
    pytest.mark.xdist_group("build-tree"),
]


def readelf(*args, path=ZVR):
    if shutil.which("readelf") is None:
        pytest.skip("readelf is missing: run scripts/install-deps")
    return subprocess.run(["readelf", "-W", *args, str(path)], check=True, capture_output=True, text=True).stdout


def hardened_build():
    try:
        return cache_value("ZVR_HARDEN") == "ON"
    except KeyError:
        return False


def check_hardening(path):
    header = readelf("-h", path=path)
    dynamic = readelf("-d", path=path)
    segments = readelf("-l", path=path)
    symbols = readelf("--dyn-syms", path=path)
    problems = []
    # PIE: a shared-object type that says it is an executable.
    if not re.search(r"Type:\s+DYN", header) or not re.search(r"FLAGS_1.*\bPIE\b", dynamic):
        problems.append("not a position-independent executable")
    if "GNU_RELRO" not in segments:
        problems.append("no RELRO segment")
    if not re.search(r"\(BIND_NOW\)|FLAGS\).*\bBIND_NOW\b|FLAGS_1.*\bNOW\b", dynamic):
        problems.append("no BIND_NOW: RELRO is partial")
    if "__stack_chk_fail" not in symbols:
        problems.append("no stack protector (__stack_chk_fail)")
    fortified = sorted(set(re.findall(r"\b(__\w+_chk)@", symbols)) - {"__stack_chk_fail"})
    if not fortified:
        problems.append("no _FORTIFY_SOURCE checks (__*_chk)")
    return problems


@pytest.mark.skipif(not hardened_build(), reason="a sanitizer or fuzz build leaves the hardening out")
def test_the_binary_has_debians_hardening():
    assert check_hardening(ZVR) == []


def build_package(tmp_path):
    for tool in ("cpack", "dpkg-deb"):
        if shutil.which(tool) is None:
            pytest.skip("%s is missing: run scripts/install-deps" % tool)
    subprocess.run(["cpack", "-G", "DEB", "-B", str(tmp_path), "--config", str(BUILD / "CPackConfig.cmake")],
                   check=True, capture_output=True, cwd=BUILD)
    (deb,) = tmp_path.glob("zvr_*.deb")
    return deb


def test_the_package_holds_copyright_changelog_and_its_maintainer(tmp_path):
    deb = build_package(tmp_path)
    control = subprocess.run(["dpkg-deb", "-f", str(deb)], check=True, capture_output=True, text=True).stdout
    maintainer = re.search(r"^Maintainer: (.*)$", control, re.M).group(1)
    assert maintainer == cache_value("ZVR_MAINTAINER")
    assert "localhost" not in maintainer
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    copyright = (root / "usr/share/doc/zvr/copyright").read_text()
    # The libraries built into the app are named with their licences.
    for library in ("preact", "uplot"):
        assert f"web/node_modules/{library}/*" in copyright
    changelog = subprocess.run(["zcat", str(root / "usr/share/doc/zvr/changelog.gz")], check=True,
                               capture_output=True, text=True).stdout
    version = cache_value("CMAKE_PROJECT_VERSION")
    assert changelog.startswith(f"zvr ({version}) ")
    assert f" -- {maintainer}  " in changelog
    if hardened_build():
        assert check_hardening(root / "usr/bin/zvr") == []


def test_lintian_finds_no_error_or_warning_in_the_package(tmp_path):
    if shutil.which("lintian") is None:
        pytest.skip("lintian is missing: run scripts/install-deps")
    deb = build_package(tmp_path)
    result = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], capture_output=True, text=True,
                            timeout=600)
    # A distribution takes warnings as seriously as errors; the package has none.
    errors = [line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))]
    assert errors == [], result.stdout
    # Exit status 2 is lintian itself failing, not a tag.
    assert result.returncode in (0, 1) and "internal error" not in result.stderr.lower(), result.stderr
