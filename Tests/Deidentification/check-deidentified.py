#!/usr/bin/env python3
"""The independent check of de-identification.

Every file of python3-pydicom's test files goes through zenbar-deidentify
(the library's command-line tool); then this script, which shares no code with
the library (pydicom to read, Python's hmac to compute the expected
pseudonyms, the action table read from its data file), checks each output
against its original:

- no value of an attribute that the Basic Profile removes or replaces (names,
  IDs, dates, descriptions, original UIDs, private data) appears anywhere in
  the output's bytes, unless the same value is also held by an attribute that
  is kept;
- every U attribute holds 2.25.<first 128 bits of HMAC-SHA-256(key, UID)>, so
  the same original gives the same pseudonym in every file and in a second run
  (which must give identical bytes); references therefore point to the
  pseudonyms of what they reference;
- no private attribute is left; Patient Identity Removed is YES, the method and
  its codes are there; the File Meta Information names the new instance and the
  preamble is zeros;
- dciodvfy (dicom3tools) reports no error in the output that it does not report
  in the original;
- with the default settings, the instances whose pixels may show text (Burned
  In Annotation YES, or ultrasound, secondary capture and visible-light classes
  without NO) and structured reports are refused with their reasons.

With --received (once per destination), the same checks run over what
destinations received from the plug-in instead of the tool's outputs: the
originals stored in the sending host (--stored: file name and host identifier
per line), and for each destination the folder of the instances it holds, the
plug-in's refusals on the way to it (host identifier and reason per line) and
the burned-in policy it was sent with. Every stored
instance must then have arrived at each destination under the keyed
pseudonym of its SOP Instance UID, with the same bytes at every destination
that received it, or have been refused on the way (for its pixels or its
structured content when the rules above and that run's burned-in policy say
so); nothing else may have arrived.

Exit status 0 when every check holds; the failures are listed otherwise.
"""

import argparse
import hashlib
import hmac
import os
import re
import shutil
import subprocess
import sys

import pydicom
from pydicom.errors import InvalidDicomError

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "..", "Deidentification", "Data", "deidentification-actions.tsv")
TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
KEY = bytes(range(32))  # the tool's runs; --key for what destinations received
KEY_HEX = KEY.hex()

# The burned-in policies of a destination's run.
POLICIES = ("default", "send-possibly-burned-in")
BURNED_IN_REASON = "may hold identifying text in its pixels"
STRUCTURED_REPORT_REASON = "is a structured report, whose content sequence would have to be replaced"
COMMONLY_BURNED_IN = {
    "1.2.840.10008.5.1.4.1.1.6.1", "1.2.840.10008.5.1.4.1.1.6.2", "1.2.840.10008.5.1.4.1.1.3.1",
    "1.2.840.10008.5.1.4.1.1.6", "1.2.840.10008.5.1.4.1.1.3", "1.2.840.10008.5.1.4.1.1.7",
    "1.2.840.10008.5.1.4.1.1.7.1", "1.2.840.10008.5.1.4.1.1.7.2", "1.2.840.10008.5.1.4.1.1.7.3",
    "1.2.840.10008.5.1.4.1.1.7.4",
}
# Values the tool writes as dummies, and values too short to mean anything
# when found in the bytes (a single digit, "F", "YES").
DUMMIES = {"ANONYMIZED", "19000101", "19000101000000", "000000", "000Y", "0"}
MIN_TEXT = 4
# Values held as text in the file (numbers in binary VRs cannot be searched as text).
TEXT_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"}
MIN_BINARY = 8

failures = []


def fail(name, message):
    failures.append(f"{name}: {message}")


def load_table():
    """Tag (int) or (value, mask) -> Basic action, from the data file."""
    exact, masked = {}, []
    with open(TABLE, encoding="utf-8") as table:
        for line in table:
            if line.startswith("#") or line.startswith("Tag\t"):
                continue
            fields = line.rstrip("\n").split("\t")
            tag, action = fields[0], fields[3]
            match = re.fullmatch(r"\(([0-9A-FX]{4}),([0-9A-FX]{4})\)", tag)
            if not match:
                continue  # the odd-group row: private attributes are checked on their own
            digits = match.group(1) + match.group(2)
            if "X" in digits:
                value = int(digits.replace("X", "0"), 16)
                mask = int("".join("0" if c == "X" else "F" for c in digits), 16)
                masked.append((value, mask, action))
            else:
                exact[int(digits, 16)] = action
    return exact, masked


EXACT, MASKED = load_table()


def basic_action(tag):
    if tag.group % 2 == 1:
        return "X"
    if int(tag) in EXACT:
        return EXACT[int(tag)]
    for value, mask, action in MASKED:
        if int(tag) & mask == value:
            return action
    return "K"


def pseudonym(uid):
    digest = hmac.new(KEY, uid.rstrip("\0 ").strip().encode("ascii"), hashlib.sha256).digest()
    return "2.25." + str(int.from_bytes(digest[:16], "big"))


def text_values(element):
    """The element's values as text, one per value."""
    value = element.value
    if value is None:
        return []
    if isinstance(value, (bytes, bytearray)):
        return []
    if isinstance(value, (list, tuple, pydicom.multival.MultiValue)):
        return [str(v) for v in value]
    return [str(value)]


def walk(dataset, path=()):
    """(path, element) of every element at any depth; path = ((tag, item index)...)."""
    for element in dataset:
        yield path, element
        if element.VR == "SQ" and element.value is not None:
            for index, item in enumerate(element.value):
                yield from walk(item, path + ((element.tag, index),))


def find(dataset, path, tag):
    for sequence_tag, index in path:
        if sequence_tag not in dataset:
            return None
        items = dataset[sequence_tag].value
        if items is None or index >= len(items):
            return None
        dataset = items[index]
    return dataset.get(tag)


def read(path):
    try:
        return pydicom.dcmread(path, force=True)
    except (InvalidDicomError, Exception):  # noqa: B014 - any unreadable original is skipped
        return None


def forbidden_and_kept(original):
    """Texts and byte strings that must not survive, and texts that may."""
    forbidden_text, forbidden_bytes, kept = set(), set(), set()
    for _, element in walk(original):
        action = basic_action(element.tag)
        if element.tag.group % 2 == 1:
            raw = element.value
            if isinstance(raw, (bytes, bytearray)):
                if len(raw) >= MIN_BINARY and len(set(raw)) > 2:
                    forbidden_bytes.add(bytes(raw))
            elif element.VR in TEXT_VRS:
                forbidden_text.update(text_values(element))
        elif element.VR == "SQ":
            continue
        elif action == "K":
            kept.update(text_values(element))
        else:
            forbidden_text.update(text_values(element))
    # A value that is part of a kept value ("TOSHIBA" of "TOSHIBA_MEC") is
    # legitimately in the output.
    kept_text = "\n".join(v.strip() for v in kept)
    forbidden_text = {
        v.strip() for v in forbidden_text
        if len(v.strip()) >= MIN_TEXT and v.strip() not in DUMMIES and v.strip() not in kept_text
    }
    return forbidden_text, forbidden_bytes


def check_values(name, original, output_bytes):
    forbidden_text, forbidden_bytes = forbidden_and_kept(original)
    for value in sorted(forbidden_text):
        for encoding in ("latin-1", "utf-8"):
            try:
                needle = value.encode(encoding)
            except UnicodeEncodeError:
                continue
            if needle in output_bytes:
                fail(name, f"the removed or replaced value {value!r} is still in the output")
                break
    for value in forbidden_bytes:
        if value in output_bytes:
            fail(name, f"private data ({len(value)} bytes) is still in the output")


def check_uids(name, original, output, observed):
    for path, element in walk(original):
        if element.VR != "UI" or basic_action(element.tag) not in ("U", "X/Z/U*"):
            continue
        new = find(output, path, element.tag)
        if new is None:
            continue  # within a sequence the profile removes
        olds, news = text_values(element), text_values(new)
        if len(olds) != len(news):
            fail(name, f"{element.tag} has {len(news)} values instead of {len(olds)}")
            continue
        for old, value in zip(olds, news):
            if value != pseudonym(old):
                fail(name, f"{element.tag} {old} became {value}, not its keyed pseudonym")
            if observed.setdefault(old, value) != value:
                fail(name, f"{old} became {value} here and {observed[old]} elsewhere")


def check_self_description(name, output, output_bytes):
    for _, element in walk(output):
        if element.tag.group % 2 == 1:
            fail(name, f"private attribute {element.tag} left")
    if output.get("PatientIdentityRemoved") != "YES":
        fail(name, "Patient Identity Removed is not YES")
    if not output.get("DeidentificationMethod"):
        fail(name, "no De-identification Method")
    codes = [item.get("CodeValue") for item in output.get("DeidentificationMethodCodeSequence", [])]
    if "113100" not in codes:
        fail(name, f"no code 113100 in the method's codes ({codes})")
    if output.get("LongitudinalTemporalInformationModified") != "REMOVED":
        fail(name, "Longitudinal Temporal Information Modified is not REMOVED")
    if output_bytes[:128] != bytes(128) or output_bytes[128:132] != b"DICM":
        fail(name, "the preamble is not zeros followed by DICM")
    if output.file_meta.get("MediaStorageSOPInstanceUID") != output.get("SOPInstanceUID"):
        fail(name, "Media Storage SOP Instance UID is not the new SOP Instance UID")


def dciodvfy_errors(path):
    run = subprocess.run(["dciodvfy", path], capture_output=True, text=True, errors="replace")
    errors = set()
    for line in (run.stdout + run.stderr).splitlines():
        if line.startswith("Error"):
            # Values differ between original and output; what is wrong does not.
            errors.add(re.sub(r"<[^>]*[0-9][^>]*>", "<>", line))
    return errors


def expected_refusal(original):
    if "ContentSequence" in original:
        return STRUCTURED_REPORT_REASON
    burned_in = str(original.get("BurnedInAnnotation", "")).strip()
    sop_class = str(original.get("SOPClassUID", "")).strip()
    if burned_in == "YES" or (burned_in != "NO" and (
            sop_class in COMMONLY_BURNED_IN or sop_class.startswith("1.2.840.10008.5.1.4.1.1.77.1."))):
        return BURNED_IN_REASON
    return None


def run_tool(tool, source, target, *extra):
    shutil.rmtree(target, ignore_errors=True)
    run = subprocess.run([tool, "--key", KEY_HEX, *extra, source, target], capture_output=True, text=True,
                         errors="replace")
    if run.returncode != 0:
        fail("zenbar-deidentify", f"exit status {run.returncode}: {run.stderr[-2000:]}")
    refusals = {}
    for line in run.stderr.splitlines():
        match = re.match(r"refused (.*): (.*)$", line)
        if match:
            refusals[os.path.basename(match.group(1))] = match.group(2)
    return refusals


def read_table(path):
    """The two columns of a tab-separated file, as a list of pairs."""
    with open(path, encoding="utf-8") as table:
        return [tuple(line.rstrip("\n").split("\t", 1)) for line in table if "\t" in line]


def read_received(folder):
    """SOP Instance UID -> (path, bytes) of every instance a destination holds."""
    received = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, "rb") as stream:
            content = stream.read()
        try:
            uid = str(pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID)
        except Exception as error:  # noqa: B902 - whatever pydicom raises, it did not arrive readable
            fail(name, f"received in {folder} but does not read as DICOM: {error}")
            continue
        received[uid] = (path, content)
    return received


def check_received(arguments):
    """The checks over what the destinations received (see the module's text)."""
    stored = read_table(arguments.stored)
    destinations = []  # (folder, received, refusals, policy)
    for folder, refusals, policy in arguments.received:
        if policy not in POLICIES:
            fail("arguments", f"unknown policy {policy!r} (one of {', '.join(POLICIES)})")
            continue
        destinations.append((folder, read_received(folder), dict(read_table(refusals)), policy))
    observed = {}
    checked = 0
    new_errors = 0
    refused = 0
    unexpected = set()
    for folder, received, refusals, policy in destinations:
        expected_uids = set()
        for name, identifier in stored:
            original = read(os.path.join(arguments.files, name))
            if original is None or "SOPInstanceUID" not in original:
                fail(name, "stored by the host but unreadable here")
                continue
            uid = pseudonym(str(original.SOPInstanceUID))
            expected = expected_refusal(original)
            if expected == BURNED_IN_REASON and policy == "send-possibly-burned-in":
                expected = None
            if identifier in refusals:
                refused += 1
                reason = refusals[identifier]
                if expected is not None and reason != expected:
                    fail(name, f"refused on the way to {folder} with {reason!r}, expected {expected!r}")
                elif expected is None:
                    if reason in (BURNED_IN_REASON, STRUCTURED_REPORT_REASON):
                        fail(name, f"refused on the way to {folder} with {reason!r} "
                                   "although its attributes and the policy do not call for it")
                    unexpected.add(f"{name}: {reason}")
                if uid in received:
                    fail(name, f"refused, yet {folder} received it")
                continue
            if expected is not None:
                fail(name, f"not refused on the way to {folder}, expected {expected!r}")
            expected_uids.add(uid)
            if uid not in received:
                fail(name, f"{folder} did not receive it as {uid}")
                continue
            path, output_bytes = received[uid]
            for other_folder, other, _, _ in destinations:
                if uid in other and other[uid][1] != output_bytes:
                    fail(name, f"{folder} and {other_folder} received different bytes")
            output = pydicom.dcmread(path)
            checked += 1
            check_values(name, original, output_bytes)
            check_uids(name, original, output, observed)
            check_self_description(name, output, output_bytes)
            for error in sorted(dciodvfy_errors(path) - dciodvfy_errors(os.path.join(arguments.files, name))):
                new_errors += 1
                fail(name, f"dciodvfy ({folder}): {error}")
        for uid in sorted(set(received) - expected_uids):
            fail(os.path.basename(received[uid][0]), f"{folder} received {uid}, which no stored instance gives")

    print(f"{len(stored)} instances stored; {checked} received instances checked at {len(destinations)} "
          f"destinations ({len(observed)} distinct UIDs remapped, each always to its keyed pseudonym); "
          f"{refused} refusals; {new_errors} new dciodvfy errors")
    for line in sorted(unexpected):
        print(f"also refused: {line}")
    if checked < arguments.minimum:
        fail("summary", f"only {checked} received instances were checked (at least {arguments.minimum} expected)")
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


def main():
    global KEY, KEY_HEX
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", help="zenbar-deidentify, for its own runs over the originals")
    parser.add_argument("--work", required=True, help="a folder for the outputs (emptied first)")
    parser.add_argument("--files", default=TEST_FILES, help="the originals")
    parser.add_argument("--key", help="the key in hexadecimal (default: the bytes 0 to 31)")
    parser.add_argument("--received", nargs=3, action="append", default=[],
                        metavar=("FOLDER", "REFUSALS", "POLICY"),
                        help="what one destination received, the plug-in's refusals on the way to it (host "
                             "identifier and reason per line) and its burned-in policy, one of "
                             + ", ".join(POLICIES) + " (repeatable)")
    parser.add_argument("--stored", help="with --received: file name and host identifier per line")
    parser.add_argument("--minimum", type=int, default=30,
                        help="with --received: the fewest received instances that make a meaningful check")
    arguments = parser.parse_args()
    if not os.path.isdir(arguments.files):
        print(f"no test files at {arguments.files} (python3-pydicom)", file=sys.stderr)
        return 1
    if arguments.key:
        KEY = bytes.fromhex(arguments.key)
        KEY_HEX = arguments.key
    if arguments.received:
        if not arguments.stored:
            parser.error("--received needs --stored")
        return check_received(arguments)
    if not arguments.tool:
        parser.error("give --tool, or --received with --stored")

    # Everything that can be made safe, pixels included, for the value checks.
    sent = os.path.join(arguments.work, "sent")
    refusals = run_tool(arguments.tool, arguments.files, sent, "--send-possibly-burned-in")
    again = os.path.join(arguments.work, "again")
    run_tool(arguments.tool, arguments.files, again, "--send-possibly-burned-in")
    # The default policy, for the refusals.
    default_refusals = run_tool(arguments.tool, arguments.files, os.path.join(arguments.work, "default"))

    observed = {}
    checked = 0
    new_errors = 0
    for name in sorted(os.listdir(arguments.files)):
        source = os.path.join(arguments.files, name)
        original = read(source)
        output_path = os.path.join(sent, name)
        if not os.path.exists(output_path):
            if original is not None and "SOPInstanceUID" in original and name not in refusals:
                fail(name, "neither written nor refused")
            expected = expected_refusal(original) if original is not None else None
            if expected is not None and refusals.get(name) != expected and expected != BURNED_IN_REASON:
                fail(name, f"refused with {refusals.get(name)!r}, expected {expected!r}")
            continue
        with open(output_path, "rb") as stream:
            output_bytes = stream.read()
        with open(os.path.join(again, name), "rb") as stream:
            if stream.read() != output_bytes:
                fail(name, "a second run gave other bytes")
        try:
            output = pydicom.dcmread(output_path)
        except Exception as error:  # noqa: B902 - whatever pydicom raises, the output is not a Part-10 file
            fail(name, f"the output does not read as a Part-10 file: {error}")
            continue
        if original is None:
            fail(name, "written although pydicom cannot read the original")
            continue
        checked += 1
        check_values(name, original, output_bytes)
        check_uids(name, original, output, observed)
        check_self_description(name, output, output_bytes)
        added = dciodvfy_errors(output_path) - dciodvfy_errors(source)
        for error in sorted(added):
            new_errors += 1
            fail(name, f"dciodvfy: {error}")

        expected = expected_refusal(original)
        if expected is not None and default_refusals.get(name) != expected:
            fail(name, f"with the default policy: {default_refusals.get(name)!r}, expected {expected!r}")
        if expected is None and name in default_refusals:
            fail(name, f"refused by the default policy: {default_refusals[name]}")

    burned_in = sum(1 for reason in default_refusals.values() if reason == BURNED_IN_REASON)
    print(f"checked {checked} de-identified instances ({len(observed)} distinct UIDs remapped); "
          f"{len(refusals)} files refused when sending possibly burned-in pixels, "
          f"{burned_in} more refused for their pixels by default; {new_errors} new dciodvfy errors")
    if checked < 40:
        fail("summary", f"only {checked} instances were checked")
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
