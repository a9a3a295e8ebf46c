#!/usr/bin/python3
# A C-FIND node written with Odil (its own DICOM stack), serving associations
# one after another on 127.0.0.1:PORT, answering as MODE says:
#   odil_find_peer.py PORT thai             one study whose PatientName, in
#                                           ISO_IR 166, holds one byte TIS-620
#                                           leaves undefined
#   odil_find_peer.py PORT many N           one series of N instances
#   odil_find_peer.py PORT bulky N KB KEY   N studies, each answer carrying
#                                           KB kilobytes in the attribute KEY
import sys

import odil

port = int(sys.argv[1])
mode = sys.argv[2]
args = sys.argv[3:]

STUDY = b"1.2.826.0.1.3680043.2.1125.1"
SERIES = b"1.2.826.0.1.3680043.2.1125.2"
# "สมชาย ใจดี" in TIS-620, with 0xDB (undefined in TIS-620) between the words.
THAI_NAME = b"\xca\xc1\xaa\xd2\xc2\xdb\xe3\xa8\xb4\xd5"


def strings(*values):
    return odil.Value.Strings(list(values))


def study(uid, **extra):
    d = odil.DataSet()
    d.add(odil.registry.QueryRetrieveLevel, strings(b"STUDY"))
    d.add(odil.registry.StudyInstanceUID, strings(uid))
    d.add(odil.registry.PatientID, strings(b"000012345"))
    d.add(odil.registry.StudyDate, strings(b"20240102"))
    for key, value in extra.items():
        d.add(getattr(odil.registry, key), strings(value))
    return d


def answers(level):
    if mode == "thai":
        if level == "STUDY":
            yield study(STUDY, SpecificCharacterSet=b"ISO_IR 166", PatientName=THAI_NAME)
    elif mode == "many":
        if level == "SERIES":
            d = odil.DataSet()
            d.add(odil.registry.QueryRetrieveLevel, strings(b"SERIES"))
            d.add(odil.registry.StudyInstanceUID, strings(STUDY))
            d.add(odil.registry.SeriesInstanceUID, strings(SERIES))
            d.add(odil.registry.SeriesNumber, strings(b"1"))
            yield d
        elif level == "IMAGE":
            for i in range(int(args[0])):
                d = odil.DataSet()
                d.add(odil.registry.QueryRetrieveLevel, strings(b"IMAGE"))
                d.add(odil.registry.SOPInstanceUID, strings(SERIES + b".%d" % (i + 1)))
                d.add(odil.registry.InstanceNumber, strings(b"%d" % (i + 1)))
                yield d
    elif mode == "bulky":
        if level == "STUDY":
            filler = b"A" * (int(args[1]) << 10)
            for i in range(int(args[0])):
                yield study(STUDY + b".%d" % (i + 1), **{args[2]: filler})


class Generator(odil.FindSCP.DataSetGenerator):
    def __init__(self):
        odil.FindSCP.DataSetGenerator.__init__(self)
        self.pending = iter(())
        self.current = None

    def initialize(self, message):
        level = message.get_data_set().as_string(odil.registry.QueryRetrieveLevel)[0].decode()
        self.pending = answers(level)
        self.next()

    def next(self):
        self.current = next(self.pending, None)

    def done(self):
        return self.current is None

    def get(self):
        return self.current


while True:
    association = odil.Association()
    try:
        association.receive_association("v4", port)
        find = odil.FindSCP(association)
        generator = Generator()
        find.set_generator(generator)
        while True:
            message = association.receive_message()
            if message.get_command_field() == int(odil.messages.Message.Command.C_FIND_RQ):
                find(odil.messages.CFindRequest(message))
    except (odil.AssociationReleased, odil.AssociationAborted):
        pass
    except Exception as e:  # a peer that went away, or a probe of the port
        print("association ended:", e, file=sys.stderr, flush=True)
