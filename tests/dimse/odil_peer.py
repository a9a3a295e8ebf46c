#!/usr/bin/python3
"""A query/retrieve node built on Odil that takes one association at a time:
it accepts an association, serves it to its end, then listens again (a PACS
that allows one association). It answers C-ECHO, Study Root C-FIND at the
STUDY, SERIES and IMAGE levels and C-GET and C-MOVE at the IMAGE level (a
list of SOP Instance UIDs too) from the DICOM files of a folder, giving their
text elements byte for byte, with their own Specific Character Set. Objects
go out as they are stored: Odil does not transcode, it writes each data set
in the syntax of the first context accepted for its class.

usage: odil_peer.py PORT FOLDER [LOG [MOVE_PORT [PROPOSE]]]
Each association served is logged as one line: "association N". C-MOVE sends
to 127.0.0.1:MOVE_PORT, whatever the destination AE title; for each object it
proposes the syntax the object is stored in (PROPOSE "held", the default), or
the uncompressed pair whatever it holds ("uncompressed").
"""
import os
import sys

import odil

LEVEL_KEYS = {
    b"STUDY": [odil.registry.StudyInstanceUID],
    b"SERIES": [odil.registry.StudyInstanceUID, odil.registry.SeriesInstanceUID],
    b"IMAGE": [odil.registry.StudyInstanceUID, odil.registry.SeriesInstanceUID, odil.registry.SOPInstanceUID],
}


def load(folder):
    """The data sets of the folder's files, and the syntax each is stored in by SOP Instance UID."""
    files, syntaxes = [], {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        try:
            meta, ds = odil.Reader.read_file(path)
        except Exception:
            continue
        files.append(ds)
        sop = bytes(ds.as_string(odil.registry.SOPInstanceUID)[0]).decode()
        syntaxes[sop] = bytes(meta.as_string(odil.registry.TransferSyntaxUID)[0]).decode().rstrip("\0 ")
    return files, syntaxes


def strings(data_set, tag):
    if not data_set.has(tag) or not data_set.is_string(tag):
        return []
    return [bytes(v) for v in data_set.as_string(tag)]


def matches(query, data_set, tag):
    wanted = [w for w in strings(query, tag) if w]
    if not wanted:
        return True
    # A list of UIDs arrives as one value split at "\"; each may match.
    values = strings(data_set, tag)
    return any(v in values for w in wanted for v in w.split(b"\\"))


def level_of(query):
    values = strings(query, odil.registry.QueryRetrieveLevel)
    return values[0].strip() if values else b""


def matching(files, query):
    level = level_of(query)
    keys = LEVEL_KEYS.get(level, []) + [odil.registry.PatientID]
    found, seen = [], set()
    for ds in files:
        if not all(matches(query, ds, t) for t in keys):
            continue
        # One answer per study, per series or per image.
        unique = tuple(b"".join(strings(ds, t)) for t in LEVEL_KEYS.get(level, []))
        if unique in seen:
            continue
        seen.add(unique)
        found.append(ds)
    return found


def answer(query, ds):
    out = odil.DataSet()
    for tag in list(query.keys()) + [odil.registry.SpecificCharacterSet]:
        if tag == odil.registry.QueryRetrieveLevel:
            out.add(tag, query[tag])
        elif ds.has(tag):
            out.add(tag, ds[tag])
        elif tag != odil.registry.SpecificCharacterSet:
            out.add(tag, query[tag])
    return out


class Answers:
    """The generator both services share: the data sets of a list, one by one."""

    def __init__(self, files, make):
        self.files, self.make, self.items, self.at = files, make, [], 0

    def initialize(self, message):
        query = message.get_data_set()
        self.items = [self.make(query, ds) for ds in matching(self.files, query)]
        self.at = 0

    def done(self):
        return self.at >= len(self.items)

    def next(self):
        self.at += 1

    def get(self):
        return self.items[self.at]

    def count(self):
        return len(self.items)


class FindAnswers(odil.FindSCP.DataSetGenerator, Answers):
    def __init__(self, files):
        odil.FindSCP.DataSetGenerator.__init__(self)
        Answers.__init__(self, files, answer)

    initialize = Answers.initialize
    done = Answers.done
    next = Answers.next
    get = Answers.get


class GetAnswers(odil.GetSCP.DataSetGenerator, Answers):
    def __init__(self, files):
        odil.GetSCP.DataSetGenerator.__init__(self)
        Answers.__init__(self, files, lambda query, ds: ds)

    initialize = Answers.initialize
    done = Answers.done
    next = Answers.next
    get = Answers.get
    count = Answers.count


UNCOMPRESSED = [odil.registry.ExplicitVRLittleEndian, odil.registry.ImplicitVRLittleEndian]


class MoveAnswers(odil.MoveSCP.DataSetGenerator, Answers):
    def __init__(self, files, syntaxes, move_port, propose):
        odil.MoveSCP.DataSetGenerator.__init__(self)
        Answers.__init__(self, files, lambda query, ds: ds)
        self.syntaxes, self.move_port, self.propose = syntaxes, move_port, propose

    initialize = Answers.initialize
    done = Answers.done
    next = Answers.next
    get = Answers.get
    count = Answers.count

    def get_association(self, request):
        # Called before initialize: the request names the objects.
        contexts, seen = [], set()
        for ds in matching(self.files, request.get_data_set()):
            cls = bytes(ds.as_string(odil.registry.SOPClassUID)[0]).decode()
            sop = bytes(ds.as_string(odil.registry.SOPInstanceUID)[0]).decode()
            held = self.syntaxes.get(sop, odil.registry.ExplicitVRLittleEndian)
            lists = [UNCOMPRESSED] if self.propose == "uncompressed" or held in UNCOMPRESSED else [[held]]
            for ts in lists:
                if (cls, tuple(ts)) in seen:
                    continue
                seen.add((cls, tuple(ts)))
                contexts.append(odil.AssociationParameters.PresentationContext(
                    len(contexts) * 2 + 1, cls, ts, odil.AssociationParameters.PresentationContext.Role.SCU))
        out = odil.Association()
        out.set_peer_host("127.0.0.1")
        out.set_peer_port(self.move_port)
        params = odil.AssociationParameters()
        params.set_calling_ae_title("ODIL")
        destination = request.get_move_destination()
        if isinstance(destination, bytes):
            destination = destination.decode()
        params.set_called_ae_title(destination.strip())
        params.set_presentation_contexts(contexts)
        out.set_parameters(params)
        out.associate()
        self.out = out  # Odil uses the association after this returns
        return out


def serve(port, files, log, syntaxes=None, move_port=0, propose="held"):
    served = 0
    while True:
        association = odil.Association()
        try:
            association.receive_association("v4", port)
        except Exception:
            continue  # a connection that was no association (a port probe)
        served += 1
        if log:
            with open(log, "a") as f:
                f.write("association %d\n" % served)
        echo = odil.EchoSCP(association)
        echo.set_callback(lambda message: 0)
        find = odil.FindSCP(association)
        find_answers = FindAnswers(files)
        find.set_generator(find_answers)
        get = odil.GetSCP(association)
        get_answers = GetAnswers(files)
        get.set_generator(get_answers)
        services = {}
        if move_port:
            move = odil.MoveSCP(association)
            # Held here: Odil keeps only the C++ half of a generator.
            move_answers = MoveAnswers(files, syntaxes or {}, move_port, propose)
            move.set_generator(move_answers)
            services[int(odil.messages.Message.Command.C_MOVE_RQ)] = move
        services.update({
            int(odil.messages.Message.Command.C_ECHO_RQ): echo,
            int(odil.messages.Message.Command.C_FIND_RQ): find,
            int(odil.messages.Message.Command.C_GET_RQ): get,
        })
        try:
            while True:
                message = association.receive_message()
                service = services.get(int(message.get_command_field()))
                if service:
                    service(message)
        except (odil.AssociationReleased, odil.AssociationAborted):
            pass
        except Exception as e:
            if log:
                with open(log, "a") as f:
                    f.write("failed: %s\n" % e)


if __name__ == "__main__":
    files, syntaxes = load(sys.argv[2])
    serve(int(sys.argv[1]), files, sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None, syntaxes,
          int(sys.argv[4]) if len(sys.argv) > 4 else 0, sys.argv[5] if len(sys.argv) > 5 else "held")
