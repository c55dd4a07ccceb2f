# SPDX-License-Identifier: MIT
"""The save sees the bare file name, in the file's folder, whichever way the
working folder is switched; the caller's working folder never moves."""

import os
import threading

import pytest

import xbmfilter
from xbmfilter import savename


@pytest.fixture(params=["own-folder", "shared-folder"])
def mode(request, monkeypatch):
    if request.param == "shared-folder":
        monkeypatch.setattr(savename, "_unshare", None)
    return request.param


def test_the_save_runs_in_the_files_folder(tmp_path, mode):
    folder = tmp_path / "a b"
    folder.mkdir()
    start = os.getcwd()
    seen = savename.call_with_save_name(str(folder / "x.y.xbm"), lambda name: (name, os.getcwd()))
    assert seen == ("x.y.xbm", str(folder))
    assert os.getcwd() == start


def test_errors_pass_through_and_the_folder_comes_back(tmp_path, mode):
    start = os.getcwd()

    def fail(name):
        raise KeyError(name)

    with pytest.raises(KeyError, match="z.xbm"):
        savename.call_with_save_name(str(tmp_path / "z.xbm"), fail)
    assert os.getcwd() == start


def test_saves_from_threads_name_their_own_files(tmp_path, mode):
    failures = []

    def work(i):
        try:
            folder = tmp_path / f"d{i}"
            folder.mkdir()
            for n in range(10):
                path = folder / f"f{i}_{n}.xbm"
                xbmfilter.save(str(path), 8, 1, bytes([i * 16 + n]))
                assert path.read_bytes().startswith(f"#define f{i}_{n}_xbm_width 8 \n".encode())
        except BaseException as error:  # reported on the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
