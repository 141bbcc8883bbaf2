"""Parses a Prometheus text exposition (version 0.0.4) with the reference
parser of the Python client and prints what it understood as JSON:
{family: {"type", "help", "samples": [{"name", "labels", "value"}]}}.

Usage: ParseMetrics.py FILE. Exits with 1 when the text does not parse."""

import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        text = source.read()

    families = {}
    try:
        for family in text_string_to_metric_families(text):
            families[family.name] = {
                "type": family.type,
                "help": family.documentation,
                "samples": [
                    {"name": sample.name, "labels": sample.labels, "value": sample.value}
                    for sample in family.samples
                ],
            }
    except ValueError as error:
        print("not a valid exposition: %s" % error, file=sys.stderr)
        return 1

    json.dump(families, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
