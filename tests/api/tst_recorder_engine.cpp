// The recorder's sampler through the endpoint's protocol, while a client of
// the served board sends its own requests: every sample is one whole request
// (its frames never interleave with the client's), the client's answers stay
// right, and the board's short-circuit flag shows in the samples.

#include "api/protocol_register_reader.h"
#include "recorder/sampler.h"
#include "rig/endpoint_rig.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace apitest;
using V = RegisterClass::Value;

class tst_RecorderEngine : public QObject {
    Q_OBJECT
private slots:
    void samplesAreWholeRequestsBesideAClient();
};

void tst_RecorderEngine::samplesAreWholeRequestsBesideAClient()
{
    Rig rig;
    QVERIFY(rig.started);
    rig.sim.setRegisterValue("BLMX1", 77);
    ProtocolRegisterReader reader(*rig.protocol);
    Sampler sampler(reader, &rig.registers);

    // A client reading BLMX1 as fast as it can, beside the sampling.
    std::atomic<bool> clientDone{false};
    std::atomic<int> clientAnswers{0};
    std::atomic<int> clientWrong{0};
    std::thread client([&] {
        Client c(rig.socketPath);
        for (int i = 0; i < 40 && c.connected(); ++i) {
            c.send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"read\",\"params\":{\"registers\":[\"BLMX1\"]}}\n");
            const auto line = c.line();
            if (!line)
                break;
            ++clientAnswers;
            if (line->find("\"BLMX1\":{\"value\":77") == std::string::npos)
                ++clientWrong;
        }
        clientDone = true;
    });

    std::vector<RecorderSample> samples;
    const Sampler::End end = sampler.run({V::MDCR2, V::CCFG, V::CCFG2}, 10, [&](const RecorderSample& s) {
        samples.push_back(s);
        if (samples.size() == 10)
            rig.sim.raiseFault(SimFault::Short);
        return !(clientDone && samples.size() >= 30);
    });
    client.join();
    QCOMPARE(end, Sampler::End::Stopped);
    QCOMPARE(clientAnswers.load(), 40);
    QCOMPARE(clientWrong.load(), 0);

    for (std::size_t i = 0; i < samples.size(); ++i) {
        QVERIFY(samples[i].has(V::MDCR2));
        QVERIFY(samples[i].has(V::CCFG));
        QVERIFY(samples[i].has(V::CCFG2));
    }
    QCOMPARE(samples.front().reg(V::MDCR2) & 0x10, 0);
    QCOMPARE(samples.back().reg(V::MDCR2) & 0x10, 0x10);

    // On the wire: each sample's three reads one after the other, the
    // client's reads only between samples.
    rig.quietFrames();
    const int codeMDCR2 = *commandCodeOf("BKL52X_MOD_MDCR2");
    const int codeCCFG = *commandCodeOf("BKL52X_MOD_CCFG");
    const int codeCCFG2 = *commandCodeOf("BKL52X_MOD_CCFG2");
    const auto frames = rig.sim.received();
    int sampleRequests = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].frame[2] != codeMDCR2 || frames[i].frame[4] != READ)
            continue;
        QVERIFY(i + 2 < frames.size());
        QCOMPARE(int(frames[i + 1].frame[2]), codeCCFG);
        QCOMPARE(int(frames[i + 2].frame[2]), codeCCFG2);
        ++sampleRequests;
    }
    QCOMPARE(static_cast<long long>(sampleRequests), sampler.samplesTaken());
}

QTEST_GUILESS_MAIN(tst_RecorderEngine)
#include "tst_recorder_engine.moc"
