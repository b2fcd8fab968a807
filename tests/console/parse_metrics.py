"""Reads a Prometheus text page from standard input with the Python client's own parser and
prints its samples as JSON: {"family": {"type": ..., "samples": [[name, labels, value], ...]}}.
A page the parser refuses ends the script with an error."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

families = {}
for family in text_string_to_metric_families(sys.stdin.read()):
    families[family.name] = {
        "type": family.type,
        "samples": [[s.name, s.labels, s.value] for s in family.samples],
    }
json.dump(families, sys.stdout)
