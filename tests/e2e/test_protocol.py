"""The documented protocol: the schema check every test relies on, and the
additions to the protocol (request ids, error messages, firmware by POST)."""

import pytest

from server import check_message, check_request


@pytest.mark.parametrize("text, complaint", [
    ('{"type":"noSuchMessage"}', "has no schema"),
    ('{"type":"serverInfo","version":"1.5"}', "'revision' is a required property"),
    ('{"type":"serverInfo","version":"1.5","revision":"ab","statisticsSupported":false,"extra":1}',
     "Additional properties"),
    ('{"type":"profile","deviceName":"tarvik","profileIndex":0,"profile":{"dpi":{"selectedDpi":1,"x":[99999]}}}',
     "not valid under any"),
    ("not json", "is not JSON"),
    (b'{"type":"devices","devices":{}}', "not a text frame"),
])
def test_the_schema_check_refuses_what_the_documents_do_not_allow(text, complaint):
    with pytest.raises(AssertionError, match=complaint):
        check_message(text)


def test_the_schema_check_takes_documented_messages_and_requests():
    check_message('{"type":"devices","devices":{}}')
    check_message('{"type":"sessions","requestId":7}')
    check_request({"type": "setProfile", "deviceName": "tarvik", "profileIndex": 1, "profile": {}, "id": "a"})
    with pytest.raises(AssertionError, match="'profile' is a required property"):
        check_request({"type": "setProfile", "deviceName": "tarvik"})
