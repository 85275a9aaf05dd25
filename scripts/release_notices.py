"""The release's third-party notices (THIRD-PARTY-NOTICES.txt and licenses/) and its bill of
materials (CycloneDX 1.5; RELEASE.md says what it holds), from the components that
release_licences.py resolved."""
import datetime
import json
import os
import re
import subprocess
import textwrap
import uuid

from debian.debian_support import Version

from release_facts import dsc_name  # beside this script
from release_licences import (FILE_NOTICES, POLICY, Unlisted, all_of, built_from,  # beside
                              built_using, read_text, sha256, slug)

STATEMENTS = POLICY["statements"]
MODULES = POLICY["modules"]
TOOLS = POLICY["tools"]

# The notices ---------------------------------------------------------------------------------

def notices(version, files, components, texts, sources_tar):
    out = [f"Third-party software in Ambrelux-Tools {version}", "",
           *textwrap.wrap(f"{', '.join(files)} contain the following software of others, "
                          "linked in. Each licence's text is in the folder licenses, as named "
                          "below; each component's copyright file there names its authors. The "
                          f"sources of the Debian packages named here are in {sources_tar}.",
                          width=78), ""]
    for c in components:
        out += [c.name, f"  Debian source package: {c.package} {c.version}",
                f"  In: {', '.join(sorted(c.files))}", f"  Licence: {c.expression}"]
        for licence, (_, name) in sorted(texts[c.name].items()):
            out.append(f"  {licence}: {name}")
        if c.notices:
            out.append(f"  Notices of its files: licenses/{slug(c.name)}/{FILE_NOTICES}")
        for statement in statements(c, texts[c.name]):
            out.append(f"  {statement[0].upper()}{statement[1:]}.")
        for source, credit in sorted(c.policy.get("credits", {}).items()):
            if source in c.sources:
                out.append(f"  Credit in {source}: {credit}.")
        out.append("")
    return "\n".join(out)


def statements(component, texts):
    """The statements that the component's licences ask the documentation to make, as their
    texts have them."""
    found = []
    for licence, pattern in sorted(STATEMENTS.items()):
        if licence in component.licences:
            text = " ".join(read_text(texts[licence][0] or "").split())
            m = re.search(pattern, text)
            if not m:
                raise Unlisted(f"{component.name}: no statement of {licence} in its text")
            found.append(m.group(1))
    return found


def file_notices(component):
    """The notices of the files that carry terms or copyright holders beyond their copyright
    paragraphs, as the files have them."""
    out = [*textwrap.wrap(f"{component.name}: the files linked in whose own notices carry "
                          "terms or copyright holders beyond their paragraph of the copyright "
                          "file, with their notices as they are.", width=78), ""]
    for source, notice in sorted(component.notices.items()):
        title = f"{source} ({all_of(notice.licences)})"
        out += [title, "=" * len(title), notice.text, ""]
    return "\n".join(out)


def upstream_version(debian_version):
    """"7:5.1.9-0+deb12u1" -> "5.1.9", "4.6.0+dfsg-12" -> "4.6.0"."""
    return re.sub(r"[+~](dfsg|ds)\d*$", "", Version(debian_version).upstream_version)


def purl(package, version, subpath=None):
    """A purl of Debian 12's source package, its version in the canonical form (":" as it is)."""
    quoted = version.replace("%", "%25").replace("+", "%2B")
    return f"pkg:deb/debian/{package}@{quoted}?arch=source&distro=debian-12" + \
        (f"#{subpath}" if subpath else "")


def cpe(project, version):
    return f"cpe:2.3:a:{project}:{version}:*:*:*:*:*:*:*"


def installed(binary):
    """The source package of an installed binary package, its version and the binary's."""
    return subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}\t"
                           "${Version}", binary], check=True, capture_output=True,
                          text=True).stdout.split("\t")


def tool_version(tool, binary_version):
    """A tool's upstream version: that of what its package is built using, else its own."""
    if "built using" in tool:
        return upstream_version(built_using(tool["binary"], tool["built using"])[1])
    return upstream_version(binary_version).split("+")[0]


def toolchain():
    """The compiler, the binary tools and MinGW-w64 that built and linked the files: (tool,
    upstream version, Debian source package, its version)."""
    result = []
    for tool in TOOLS:
        package, source_version, binary_version = installed(tool["binary"])
        result.append((tool, tool_version(tool, binary_version), package, source_version))
    return result


def pedigree(component, third_party):
    """Its pedigree: Debian's package, and each of our patches (of its series in `third_party`)
    with its hash."""
    with open(os.path.join(third_party, component.policy["pedigree"]), encoding="utf-8") as f:
        patches = [os.path.join(third_party, line.strip()) for line in f
                   if line.strip() and not line.startswith("#")]
    notes = ", ".join(f"{os.path.basename(p)} (SHA-256 {sha256(p)})" for p in patches)
    return {
        "ancestors": [{"type": "library", "name": component.package,
                       "version": component.version,
                       "purl": purl(component.package, component.version)}],
        "patches": [{"type": "unofficial", "diff": {
            "url": f"recipe/{os.path.basename(p)}",
            "text": {"contentType": "text/x-diff", "content": read_text(p)}}}
            for p in patches],
        "notes": f"Debian's {component.package} {component.version}, built with the patches "
                 f"{notes}, from the sources archive's recipe/"}


def bom(version, stage, files, components, epoch, third_party):
    file_refs = {f: f"file:{f}" for f in files}
    content = {
        "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
                                 .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {"type": "application", "bom-ref": "ambrelux-tools",
                          "name": "Ambrelux-Tools", "version": version},
            # What built the files: a scanner's facts on the code that the compiler adds.
            "tools": {"components": [
                {"type": "application", "name": tool["name"], "version": upstream,
                 "cpe": cpe(tool["cpe"], upstream), "purl": purl(package, package_version)}
                for tool, upstream, package, package_version in toolchain()]}},
        "components": [
            {"type": "file", "bom-ref": file_refs[f], "name": f, "version": version,
             "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(stage, f))}]}
            for f in files] + [
            {"type": "library", "bom-ref": f"component:{slug(c.name)}", "name": c.name,
             "version": built_from(c)[1],
             "cpe": cpe(c.policy["cpe"], upstream_version(built_from(c)[1])),
             "purl": purl(*built_from(c), c.policy.get("purl subpath")),
             "licenses": [{"expression": c.expression}],
             **({"pedigree": pedigree(c, third_party)} if "pedigree" in c.policy else {}),
             "externalReferences": [{
                 "type": "distribution", "url": os.path.basename(c.dsc[0]),
                 "comment": f"the .dsc of Debian's source package {c.package} {c.version}",
                 "hashes": [{"alg": "SHA-256", "content": c.dsc[1]}]}]}
            for c in components],
        "dependencies": [{"ref": "ambrelux-tools", "dependsOn": list(file_refs.values())}] + [
            {"ref": file_refs[f],
             "dependsOn": [file_refs[m] for m in MODULES.get(f, []) if m in file_refs] +
                          [f"component:{slug(c.name)}" for c in components if f in c.files]}
            for f in files] + [
            {"ref": f"component:{slug(c.name)}", "dependsOn": []} for c in components],
    }
    # The same release gives the same serial number.
    content["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(
        uuid.NAMESPACE_URL, "ambrelux-tools:" + json.dumps(content, sort_keys=True)))
    return json.dumps(content, indent=2) + "\n"


def find_dsc(kept, package, version):
    path = os.path.join(kept, "sources", dsc_name(package, version))
    if not os.path.isfile(path):
        raise Unlisted(f"no {os.path.basename(path)} in {os.path.dirname(path)}")
    return path, sha256(path)
