# Copyright (c) Kestrix developers.
"""A signal handler that forks inside a call: the library runs the handlers inside its waits, and
the conversion of an answer runs Python code (pandas', the garbage collector's) that runs them
too, so the child starts inside its parent's call. The child's copy of the call touches nothing
of the parent's and gets none of its answer: when the handler returns, the call ends at once with
the fork's refusal; an exception the handler raises (SystemExit, KeyboardInterrupt) leaves the
call as it would, and the child ends as it meant to, at once; so does a child that the handler
ends with os._exit. A child forked while the parent's consumer thread held the event channel's
lock ends all the same. The parent's call gets its whole answer, its next call works on the same
connections, and the servers see nothing of the child: no call cancelled, no broken record.

Each case runs in an interpreter of its own (tests/fork_in_call.py), so that its child can end
through the interpreter's own exit."""

import json
import os
import pathlib
import sys

import pytest

from children import run
from fake_servers import GUARD_SECONDS
from forking import REMEDY

TESTS = pathlib.Path(__file__).resolve().parent
TESTING = TESTS.parents[2] / "testing"

# call: what its answer is reported as (fork_in_call.py)
ANSWERS = {
    "list": ["AAPL", "MSFT", "SPY"],
    "records": [3, True],
    "many records": [2000, True],
    "dataframe": [3, True],
    "large records": [12000, True],
}
WAITING = ["list", "records", "dataframe", "large records"]
# Whose conversion runs Python code: the dicts of records made on the calling thread, or on it
# while a worker reads on, and a DataFrame's pandas.
CONVERTING = ["many records", "large records", "dataframe"]

# ending: how the child's copy of the call ends, and words its text must hold
ENDINGS = {
    "return": (["raised", "RuntimeError"], REMEDY),
    "sys.exit": (["raised", "SystemExit"], ("0",)),
    "KeyboardInterrupt": (["raised", "KeyboardInterrupt"], ()),
    "os._exit": (["ended in the handler"], ()),  # the call is never gone back to
}


def run_case(module_dir, fake_binary, tmp_path, call, ending, where="in the wait"):
    """fork_in_call.py in a fresh interpreter: what it reported, as JSON, and its stderr."""
    done = run([sys.executable, str(TESTS / "fork_in_call.py"), str(module_dir), str(TESTING),
                str(fake_binary), str(tmp_path), call, ending, where], guard=3 * GUARD_SECONDS)
    report = json.loads(done.stdout.splitlines()[-1])
    # Shown when the test fails: the report, and what the parent and the child logged.
    print(json.dumps(report, indent=1), done.stderr, sep="\n", file=sys.stderr)
    return report, done.stderr


def assert_child_ended_as_meant(report, ending, stderr):
    assert report["forked"], ("the handler never ran inside the call", report, stderr)
    child = report["child"]
    assert child["hung"] is None, f"the child did not end:\n{child['hung']}"
    assert os.WIFEXITED(child["status"]) and os.WEXITSTATUS(child["status"]) == 0, child
    outcome = child["report"]["call"]
    ended, words = ENDINGS[ending]
    assert outcome[:len(ended)] == ended, outcome
    assert all(word in outcome[-1] for word in words), outcome
    if ending == "return":
        # The refusal started nothing: the forking thread is the child's only one.
        assert child["report"]["threads"] == 1, child


def assert_parents_call_whole(report, call):
    expected = ["returned", ANSWERS[call]]
    assert report["parent's call"] == expected, report
    assert report["next call"] == expected, report
    assert "conductor" not in report, report
    # Nothing of the child reached the server, nor the parent's connection.
    assert report["cancelled at server"] == 0, report
    assert report["server log"] == [], report
    assert len(report["connections before"]) == 1, report  # KORA's
    assert report["connections after"] == report["connections before"], report


@pytest.mark.parametrize("ending", list(ENDINGS))
@pytest.mark.parametrize("call", WAITING)
def test_a_child_forked_inside_a_call_leaves_the_parents_call_whole(
        hooks, module_dir, fake_binary, tmp_path, call, ending):
    if call == "dataframe":
        pytest.importorskip("pandas")
    report, stderr = run_case(module_dir, fake_binary, tmp_path, call, ending)
    assert_child_ended_as_meant(report, ending, stderr)
    assert_parents_call_whole(report, call)


@pytest.mark.parametrize("call", CONVERTING)
def test_a_child_forked_while_the_answer_converts_gets_none_of_it(
        hooks, module_dir, fake_binary, tmp_path, call):
    """The handler returns in the middle of the conversion, with what has come of the answer in
    the child's memory: the child's call still ends with the refusal."""
    if call == "dataframe":
        pytest.importorskip("pandas")
    report, stderr = run_case(module_dir, fake_binary, tmp_path, call, "return",
                              "in the conversion")
    assert_child_ended_as_meant(report, "return", stderr)
    assert_parents_call_whole(report, call)


@pytest.mark.parametrize("where", ["in the wait", "holding the channel's lock"])
@pytest.mark.parametrize("ending", list(ENDINGS))
def test_a_child_forked_inside_next_event_ends_at_once(hooks, module_dir, fake_binary, tmp_path,
                                                       ending, where):
    """The child's next_event, given far longer than the guard, ends at once, also when the
    channel's lock stays held in the child; the parent's stream goes on, in order, on its one
    connection."""
    report, stderr = run_case(module_dir, fake_binary, tmp_path, "next_event", ending, where)
    assert_child_ended_as_meant(report, ending, stderr)
    assert report["parent's call"] == ["returned", "one"], report
    assert report["next call"] == [["returned", "two"], ["returned", "three"]], report
    assert "conductor" not in report, report
    assert report["streaming connections"] == [0], report
    assert len(report["connections before"]) == 2, report  # KORA's and the stream's
    assert report["connections after"] == report["connections before"], report
