"""The release's third-party notices (THIRD-PARTY-NOTICES.txt and licenses/) and its bill of
materials (CycloneDX 1.5; RELEASE.md says what it holds), from what the link maps show linked in.

    release_third_party.py --prefix PREFIX --build BUILD --maps FOLDER --version VERSION
                           --stage FOLDER --bom FILE [--sources-tar NAME] FILE...

FILE... are the release's files in --stage, FOLDER/FILE.map their link maps: release_links.py
reads them, release_licences.py finds the terms of what they name, and release_notices.py
writes the notices and the bill of materials.
"""
import argparse
import os
import shutil
import sys
import tempfile

# beside this script
from release_licences import Analysis, FILE_NOTICES, Unlisted, licence_texts, slug
from release_links import linked_inputs, ours
from release_notices import bom, file_notices, find_dsc, notices


def main():
    parser = argparse.ArgumentParser()
    for option in ["--prefix", "--maps", "--version", "--stage", "--bom", "--build"]:
        parser.add_argument(option, required=True)
    parser.add_argument("--sources-tar", default="the third-party sources archive")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    analysis = Analysis(os.path.realpath(args.prefix))
    build = os.path.realpath(args.build)
    try:
        for f in args.files:
            with open(os.path.join(args.maps, f + ".map"), encoding="utf-8") as m:
                inputs = linked_inputs(m.read())
                for archive, member in sorted(inputs, key=lambda i: (i[0] or "", i[1])):
                    if not ours(archive or member, build):
                        analysis.add(f, archive, member)
        with tempfile.TemporaryDirectory() as folder:
            analysis.check_notices(folder)
        components = sorted(analysis.components.values(), key=lambda c: c.name.lower())
        texts = {}
        for c in components:
            c.dsc = find_dsc(analysis.kept, c.package, c.version)
            texts[c.name] = licence_texts(c, analysis.kept)
    except Unlisted as e:
        sys.exit(f"release_third_party.py: {e}")
    for c in components:
        # The copyright file always: it names the copyright holders, whose notices ship too.
        copyright_file = (c.copyright_file, f"licenses/{slug(c.name)}/copyright")
        for source, name in {copyright_file, *texts[c.name].values()}:
            os.makedirs(os.path.dirname(os.path.join(args.stage, name)), exist_ok=True)
            if source:
                shutil.copyfile(source, os.path.join(args.stage, name))
        if c.notices:
            with open(os.path.join(args.stage, "licenses", slug(c.name), FILE_NOTICES), "w",
                      encoding="utf-8") as f:
                f.write(file_notices(c) + "\n")
    with open(os.path.join(args.stage, "THIRD-PARTY-NOTICES.txt"), "w", newline="\r\n") as f:
        f.write(notices(args.version, args.files, components, texts, args.sources_tar))
    with open(args.bom, "w") as f:
        f.write(bom(args.version, args.stage, args.files, components,
                    int(os.environ["SOURCE_DATE_EPOCH"]),
                    os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "third_party")))


if __name__ == "__main__":
    main()
