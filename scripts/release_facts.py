"""What the recipe of the video libraries (third_party/video-libraries) kept in their prefix's
share/ambrelux: the facts of the build, and the Debian source packages by their .dsc."""
import json
import os

from debian.deb822 import Dsc  # python3-debian
from debian.debian_support import Version


def build_facts(kept):
    """The recipe's build-facts.json in the folder `kept`."""
    with open(os.path.join(kept, "build-facts.json"), encoding="utf-8") as f:
        return json.load(f)


def bundled_sources(facts):
    """[(package, version)] of the source packages that the libraries were built from."""
    return [(source["package"], source["version"]) for source in facts["sources"]]


def dsc_name(package, version):
    """The name of the .dsc of a source package: its version without the epoch."""
    parsed = Version(version)
    revision = f"-{parsed.debian_revision}" if parsed.debian_revision else ""
    return f"{package}_{parsed.upstream_version}{revision}.dsc"


def dsc_files(dsc):
    """{name: SHA-256} of the files that a .dsc lists."""
    with open(dsc, encoding="utf-8") as f:
        listed = Dsc(f).get("Checksums-Sha256")
    if not listed:
        raise ValueError(f"{dsc} has no Checksums-Sha256")
    return {entry["name"]: entry["sha256"] for entry in listed}
