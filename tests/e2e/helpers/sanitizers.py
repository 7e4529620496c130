"""Settings for a program built with AddressSanitizer and UndefinedBehaviorSanitizer, and the
reports it leaves. A program built without them ignores the settings.

Reports go to files of their own in the test's log folder rather than to the program's output,
which tests read line by line; any report there fails the test.
"""

import glob
import os

REPORT_NAME = "sanitizer"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# The same suppressions as the unit tests under the sanitizers: only what the engine brings.
UBSAN_SUPPRESSIONS = os.path.join(REPO, "native", "tests", "ubsan.supp")


def options(log_dir):
    report = os.path.join(log_dir, REPORT_NAME)
    return {
        # The engine keeps allocations until the process ends, which leak checking would report
        # as ours at every exit.
        "ASAN_OPTIONS": f"detect_leaks=0:halt_on_error=1:log_path={report}",
        "UBSAN_OPTIONS": f"print_stacktrace=1:halt_on_error=1:log_path={report}"
                         f":suppressions={UBSAN_SUPPRESSIONS}",
    }


def reports(log_dir):
    """The text of every report written into that folder (one file per reporting process)."""
    found = []
    for path in sorted(glob.glob(os.path.join(log_dir, REPORT_NAME + ".*"))):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        if text.strip():
            found.append(f"{os.path.basename(path)}:\n{text}")
    return found
