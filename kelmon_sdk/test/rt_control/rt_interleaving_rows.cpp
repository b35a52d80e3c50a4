// The schedules that once failed, spelled out (rt_interleaving_test.cpp runs them): the
// three windows of a stop beside a start that a reading of the code found, each schedule that
// the generator found failing on the phase word before the mutex, those it found since, the
// windows of one owner of a start, a stop beside a "start_move" in flight, a link handler
// beside a disconnection and a callback replaced beside a move, and those of a start of the
// robot's stream beside the link's handler and of a reconnection beside a disconnection, those
// of two starts of the real-time link at once and of a stop past a stream start's bound, with
// what each found. Found by timing, not every row fails on every run of a faulty build.
#include "rt_interleaving.h"

namespace kelmon_test::interleaving {
namespace {

// The robot's start of the stream, the real-time link down, beside a handler that makes `call`
// (a read, a start or a stop of the stream) when the link comes up: the start held the receiver
// across the link's start, which waits for the handler, and the handler waited for the
// receiver. Neither returned.
Schedule robotStreamStartBesideAHandlerThat(Call call) {
  return Schedule{{{Step{Call::disconnectOnly, {}}, Step{Call::robotStartStream, {}}},
                   {Step{Call::robotUpdate, onReturn(0, 1)}}},
                  Replies{{}, accepted()},
                  Replies{{}, accepted()},
                  Callback{},
                  std::nullopt,
                  std::nullopt,
                  false,
                  call};
}

// Reconnections on `threads` threads, released by the end of one disconnection whose link's
// handler holds the link's I/O thread (it holds again when the link comes back); the first
// reconnection's thread then starts a motion and stops it. Each start of the link replaced the
// other's: a link up that the library took for down, and a stopMove that sent nothing.
Schedule reconnectionsReleasedByOneDisconnection(int threads) {
  std::vector<std::vector<Step>> steps = {{Step{Call::disconnectOnly, {}}}};
  for (int thread = 1; thread <= threads; ++thread) {
    steps.push_back({Step{Call::reconnect, onHandlerHeld(1)}});
  }
  steps[1].push_back(Step{Call::startMove, onReturn(threads, 0)});
  steps[1].push_back(Step{Call::stopMove, {}});
  return Schedule{std::move(steps),
                  Replies{{}, accepted()},
                  Replies{{}, accepted()},
                  Callback{},
                  std::nullopt,
                  std::nullopt,
                  false,
                  std::nullopt,
                  100};
}

}  // namespace

const std::vector<Row> kOnceFailed = {
    // The owner's refused start beside its started motion is held in its log line while
    // another thread's stop, refused, lands: the stop returned normally, the motion in motion.
    {"RefusedStopBesideARefusedStart",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::startMove, {}}},
               {Step{Call::stopMove, onLineHeld()}}},
              Replies{{}, accepted()},
              Replies{{}, refused()},
              Callback{},
              LineHold{"startMove already start", 1, onReturn(1, 0)}}},
    // The same with the stop accepted: the stop returned before any "stop_move" went out.
    {"AcceptedStopBesideARefusedStart",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::startMove, {}}},
               {Step{Call::stopMove, onLineHeld()}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              LineHold{"startMove already start", 1, onReturn(1, 0)}}},
    // A stop refused leaves one owed, which the next start sends first; a stop from another
    // thread while that answer is late, every stop refused, returned normally.
    {"StopDuringAStartsResendOfAnOwedStop",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::stopMove, {}}, Step{Call::startMove, {}}},
               {Step{Call::stopMove, onRequest("stop_move", 2)}}},
              Replies{{}, accepted()},
              Replies{{refused(), lateRefused(60)}, refused()},
              Callback{},
              std::nullopt}},
    // A stop beside a refused start held in its log line returned before its "stop_move".
    {"StopWhileARefusedStartIsHeldInItsLine",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::startMove, {}}, Step{Call::startMove, {}}},
               {Step{Call::stopMove, onRequest("stop_move", 1)}},
               {Step{Call::stopMove, onLineHeld()}, Step{Call::stopMove, onRequest("stop_move", 2)},
                Step{Call::loopNotBlocking, {}}}},
              Replies{{accepted(), accepted()}, accepted()},
              Replies{{lateRefused(20), accepted()}, accepted()},
              Callback{300, 0, 0, {}},
              LineHold{"startMove already start", 1, onReturn(1, 0)}}},
    // A stop beside a refused start, the motion's loop ended by stopLoop, returned before its
    // "stop_move".
    {"StopBesideARefusedStartAfterAStopLoop",
     Schedule{{{Step{Call::moveJRefused, {}}, Step{Call::startMove, {}},
                Step{Call::startMove, onReturn(1, 2)}},
               {Step{Call::loopNotBlocking, onCycle(1)}, Step{Call::stopLoop, onReturn(0, 1)},
                Step{Call::stopMove, {}}}},
              Replies{{accepted()}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt}},
    // A stop beside a move resending an owed stop returned normally; the motion ran on.
    {"StopBesideAMoveResendingAnUnansweredStop",
     Schedule{{{Step{Call::startMove, {}}},
               {Step{Call::stopMove, onRequest("stop_move", 2)},
                Step{Call::stopMove, onRequest("start_move", 2)}},
               {Step{Call::moveJ, onCycle(10)}, Step{Call::abort, onLine("Exec RT MoveJ")}}},
              Replies{{accepted(), accepted()}, accepted()},
              Replies{{refused(), unanswered()}, accepted()},
              Callback{},
              std::nullopt}},
    // A stop beside a start resending a refused stop returned normally; the motion ran on.
    {"StopBesideAStartResendingARefusedStop",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::loopNotBlocking, {}},
                Step{Call::startMove, onReturn(1, 2)}},
               {Step{Call::stopMove, onRequest("stop_move", 2)},
                Step{Call::stopMove, onRequest("stop_move", 2)},
                Step{Call::abort, onLine("disconnectNetwork")}}},
              Replies{{}, accepted()},
              Replies{{}, refused()},
              Callback{0, 0, 20, {}},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"StartMoveBesideAMoveOnAnotherThread",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::startMove, {}},
                Step{Call::loopNotBlocking, onRequest("stop_move", 2)}},
               {Step{Call::moveJ, {}}, Step{Call::stopMove, onReturn(0, 0)},
                Step{Call::stopMove, onReturn(0, 2)}}},
              Replies{{accepted()}, accepted()},
              Replies{{refused(), accepted()}, accepted()},
              Callback{1, 0, 20, onReturn(1, 0)},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"StartMovesOnThreeThreads",
     Schedule{{{Step{Call::loopNotBlocking, {}}, Step{Call::startMove, onLineHeld()},
                Step{Call::moveJRefused, {}}},
               {Step{Call::startMove, {}}},
               {Step{Call::startMove, {}}}},
              Replies{{accepted(), accepted()}, accepted()},
              Replies{{accepted(), accepted(), accepted()}, accepted()},
              Callback{},
              LineHold{"disconnectNetwork", 2, onCycle(1)}}},
    // Two threads' starts both sent "start_move".
    {"StartMoveAfterAnAbortBesideAnotherStart",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::startMove, onRequest("stop_move", 2)}},
               {Step{Call::abort, onLine("Exec RT MoveJ")}, Step{Call::stopMove, {}},
                Step{Call::startMove, onRequest("start_move", 2)}}},
              Replies{{accepted()}, accepted()},
              Replies{{}, accepted()},
              Callback{50, 0, 0, {}},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"MoveBesideAStartAfterAnAbort",
     Schedule{{{Step{Call::loopNotBlocking, {}}},
               {Step{Call::abort, onReturn(2, 0)}, Step{Call::startMove, {}}},
               {Step{Call::moveJ, onRequest("stop_move", 1)},
                Step{Call::loopNotBlocking, onLine("disconnectNetwork")}}},
              Replies{{accepted()}, accepted()},
              Replies{{accepted(), refused(), accepted()}, accepted()},
              Callback{0, 0, 1, onRequest("start_move", 2)},
              LineHold{"disconnectNetwork", 1, onLine("RtControlT startMove")}}},
    // Two threads' starts both sent "start_move".
    {"StartMoveBesideAMoveAfterLateStops",
     Schedule{
         {{Step{Call::startMove, {}}, Step{Call::stopLoop, onReturn(1, 1)}, Step{Call::moveJ, {}}},
          {Step{Call::startMove, onReturn(2, 1)}, Step{Call::abort, onRequest("start_move", 2)}},
          {Step{Call::stopMove, onCycle(10)}, Step{Call::stopMove, onRequest("stop_move", 2)}}},
         Replies{{accepted(), accepted()}, accepted()},
         Replies{{lateAccepted(2), refused(), unanswered()}, accepted()},
         Callback{},
         std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"StartMovesOnTwoThreadsAfterAnAbort",
     Schedule{{{Step{Call::stopMove, {}}, Step{Call::startMove, onReturn(1, 0)}},
               {Step{Call::abort, {}}, Step{Call::startMove, {}},
                Step{Call::startMove, onRequest("stop_move", 1)}}},
              Replies{{}, accepted()},
              Replies{{accepted(), lateRefused(2), accepted()}, refused()},
              Callback{50, 0, 0, {}},
              LineHold{"Exec RT MoveJ", 2, onRequest("start_move", 1)}}},
    // Two threads' starts both sent "start_move".
    {"StartMoveBesideAMoveAndAStopLoop",
     Schedule{{{Step{Call::loopNotBlocking, {}}, Step{Call::startMove, {}},
                Step{Call::startMove, onRequest("stop_move", 1)}},
               {Step{Call::moveJ, {}}, Step{Call::stopLoop, onReturn(0, 1)},
                Step{Call::stopMove, onReturn(0, 0)}}},
              Replies{{accepted(), accepted()}, accepted()},
              Replies{{lateRefused(60)}, refused()},
              Callback{1, 0, 0, {}},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"MoveBesideAStartAndUnansweredStops",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::stopLoop, onLine("exec stopLoop")},
                Step{Call::abort, {}}},
               {Step{Call::disconnect, onCycle(10)}, Step{Call::stopMove, onReturn(0, 2)},
                Step{Call::stopMove, onLine("RtControlT stopMove")}},
               {Step{Call::moveJ, {}}, Step{Call::startMove, {}}}},
              Replies{{accepted(), lateAccepted(2)}, accepted()},
              Replies{{unanswered(), unanswered(), accepted()}, accepted()},
              Callback{5, 0, 20, {}},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"StartMoveBesideAMoveHeldAtItsEnd",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::stopLoop, onReturn(1, 0)},
                Step{Call::moveJ, onLineHeld()}},
               {Step{Call::stopMove, onReturn(2, 1)}, Step{Call::disconnect, {}}},
               {Step{Call::startMove, onRequest("start_move", 1)}, Step{Call::moveJ, {}}}},
              Replies{{}, accepted()},
              Replies{{accepted()}, refused()},
              Callback{},
              LineHold{"RtControlT startMove", 1, {}}}},
    // Two threads' starts both sent "start_move".
    {"StartMoveBesideAMoveThenAnAbort",
     Schedule{{{Step{Call::moveJ, {}}, Step{Call::moveJRefused, onReturn(2, 1)},
                Step{Call::stopMove, {}}},
               {Step{Call::abort, onReturn(0, 2)}},
               {Step{Call::startMove, {}}, Step{Call::abort, onLine("exec stopLoop")}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt}},
    // A stop beside a refused start returned normally; the motion ran on.
    {"StopBesideARefusedStartOfAMotionNotStopped",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::startMove, onReturn(1, 1)},
                Step{Call::startMove, onLineHeld()}},
               {Step{Call::stopLoop, onLineHeld()}, Step{Call::stopMove, onReturn(0, 2)},
                Step{Call::abort, {}}}},
              Replies{{accepted()}, refused()},
              Replies{{accepted(), refused()}, accepted()},
              Callback{},
              LineHold{"RtControlT startMove", 1, {}}}},
    // Two threads' starts both sent "start_move".
    {"StartMoveBesideAMoveAfterAnUnansweredStart",
     Schedule{{{Step{Call::loopNotBlocking, {}}, Step{Call::moveJ, onRequest("stop_move", 2)}},
               {Step{Call::startMove, onReturn(0, 1)}, Step{Call::abort, onLine("Exec RT MoveJ")},
                Step{Call::stopMove, {}}},
               {Step{Call::moveJRefused, onReturn(0, 0)}, Step{Call::moveJRefused, {}},
                Step{Call::startMove, onLine("startMove already start")}}},
              Replies{{unanswered(), accepted()}, accepted()},
              Replies{{accepted(), accepted()}, refused()},
              Callback{300, 0, 0, {}},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"StartMovesBesideMovesAfterARefusedStop",
     Schedule{{{Step{Call::moveJ, {}}, Step{Call::moveJ, onRequest("start_move", 2)},
                Step{Call::startMove, onLine("exec startLoop")}},
               {Step{Call::stopMove, onLineHeld()}, Step{Call::startMove, onReturn(2, 0)},
                Step{Call::loopNotBlocking, onRequest("stop_move", 2)}},
               {Step{Call::moveJRefused, onLine("exec stopLoop")},
                Step{Call::startMove, onLine("exec startLoop")}}},
              Replies{{}, accepted()},
              Replies{{accepted(), refused()}, refused()},
              Callback{},
              LineHold{"RtControlT stopMove", 1, onRequest("start_move", 2)}}},
    // Two threads' starts both sent "start_move".
    {"MoveBesideAStartWithStopsRefused",
     Schedule{{{Step{Call::stopLoop, {}}, Step{Call::startMove, onLine("disconnectNetwork")},
                Step{Call::stopMove, onRequest("start_move", 1)}},
               {Step{Call::moveJ, onLine("exec startLoop")}, Step{Call::stopMove, {}},
                Step{Call::disconnect, onRequest("start_move", 1)}}},
              Replies{{}, accepted()},
              Replies{{refused(), refused(), unanswered()}, refused()},
              Callback{0, 0, 1, onLine("Exec RT MoveJ")},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"MoveBesideAStartAfterLateStops",
     Schedule{{{Step{Call::stopLoop, {}}, Step{Call::moveJ, onRequest("start_move", 2)},
                Step{Call::moveJ, onRequest("stop_move", 1)}},
               {Step{Call::stopMove, onLineHeld()}},
               {Step{Call::stopMove, {}}, Step{Call::startMove, onReturn(1, 0)}}},
              Replies{{}, accepted()},
              Replies{{lateAccepted(60), lateAccepted(20), refused()}, refused()},
              Callback{},
              LineHold{"Exec RT MoveJ", 1, onRequest("stop_move", 1)}}},
    // Two threads' starts both sent "start_move".
    {"MovesOnTwoThreadsAtOnce",
     Schedule{{{Step{Call::moveJ, {}}, Step{Call::moveJRefused, onCycle(10)}},
               {Step{Call::moveJ, {}}, Step{Call::moveJ, {}}}},
              Replies{{refused()}, accepted()},
              Replies{{accepted()}, accepted()},
              Callback{5, 0, 0, {}},
              LineHold{"exec stopLoop", 1, {}}}},
    // Two threads' starts both sent "start_move".
    {"StartsOnThreeThreadsBesideALoop",
     Schedule{{{Step{Call::moveJ, {}}, Step{Call::loopNotBlocking, onLine("disconnectNetwork")},
                Step{Call::startMove, onLineHeld()}},
               {Step{Call::loop, onLineHeld()}, Step{Call::startMove, onRequest("stop_move", 1)}},
               {Step{Call::moveJRefused, onRequest("start_move", 1)},
                Step{Call::moveJRefused, onCycle(1)},
                Step{Call::moveJRefused, onRequest("stop_move", 1)}}},
              Replies{{}, accepted()},
              Replies{{refused(), accepted()}, refused()},
              Callback{},
              LineHold{"Exec RT MoveJ", 1, onLine("RtControlT startMove")}}},
    // Two threads' starts both sent "start_move".
    {"MoveBesideAStartAfterARefusedStop",
     Schedule{{{Step{Call::stopMove, {}}},
               {Step{Call::moveJ, onRequest("start_move", 1)}, Step{Call::loopNotBlocking, {}}},
               {Step{Call::startMove, onReturn(1, 1)}, Step{Call::stopMove, {}}}},
              Replies{{}, accepted()},
              Replies{{lateRefused(2), accepted(), accepted()}, accepted()},
              Callback{50, 1, 0, {}},
              std::nullopt}},
    // Two threads' starts both sent "start_move".
    {"MoveAndStartMoveOnTwoThreads",
     Schedule{{{Step{Call::stopMove, {}}, Step{Call::moveJ, {}}},
               {Step{Call::stopMove, {}}, Step{Call::startMove, {}}}},
              Replies{{accepted()}, accepted()},
              Replies{{refused()}, accepted()},
              Callback{1, 0, 5, {}},
              std::nullopt}},
    // A move whose start met a stop kept for it beside a motion whose stops were all refused
    // threw "Motion aborted" rather than the failure of the stop still owed.
    {"MoveBesideAStopOfAMotionWhoseStopIsOwed",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::startMove, {}},
                Step{Call::moveJ, onRequest("stop_move", 2)}},
               {Step{Call::stopMove, onReturn(0, 0)}, Step{Call::stopMove, onLineHeld()},
                Step{Call::stopLoop, {}}}},
              Replies{{accepted(), refused()}, accepted()},
              Replies{{}, refused()},
              Callback{5, 0, 0, {}},
              LineHold{"RtControlT stopMove", 1, onLine("disconnectNetwork")}}},
    // A link handler that aborts when the link drops, beside a disconnection of a started
    // motion: disconnectNetwork never returned, the handler waiting for the lock it held.
    {"DisconnectionBesideALinkHandlerThatAborts",
     Schedule{{{Step{Call::startMove, {}}}, {Step{Call::disconnect, onReturn(0, 0)}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              Call::abort}},
    // A move entered beside another thread's start, refused late, and was held until a stop
    // after that start had returned: the stop returned normally, and the move then moved.
    {"MoveEnteredBesideAStartEscapesALaterStop",
     Schedule{{{Step{Call::startMove, {}}},
               {Step{Call::moveJ, onRequest("start_move", 1)}},
               {Step{Call::stopMove, onReturn(0, 0)}}},
              Replies{{lateRefused(60)}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              LineHold{"Exec RT MoveJ", 1, onReturn(2, 0)}}},
    // A stop while "start_move" was in flight, every stop refused: the stop returned normally
    // at once, and the motion the start then failed to stop ran on.
    {"StopBesideAStartMoveInFlight",
     Schedule{{{Step{Call::startMove, {}}}, {Step{Call::stopMove, onRequest("start_move", 1)}}},
              Replies{{lateAccepted(60)}, accepted()},
              Replies{{}, refused()},
              Callback{},
              std::nullopt}},
    // Another thread's setControlLoop between a move's start and its loop: the move ran the
    // other callback.
    {"ControlLoopSetBesideAMove",
     Schedule{{{Step{Call::moveJ, {}}}, {Step{Call::setLoop, onLineHeld()}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              LineHold{"exec startLoop", 1, onReturn(1, 0)}}},
    // Starts of the state stream on four threads at once: two set the receiver's recipe while
    // it decoded (the generator found it beside other calls; here, one run in ten).
    {"StreamRestartedOnFourThreads",
     Schedule{{{Step{Call::restartStream, {}}, Step{Call::restartStream, {}},
                Step{Call::restartStream, {}}},
               {Step{Call::restartStream, {}}, Step{Call::restartStream, {}},
                Step{Call::restartStream, {}}},
               {Step{Call::restartStream, {}}, Step{Call::restartStream, {}},
                Step{Call::restartStream, {}}},
               {Step{Call::restartStream, {}}, Step{Call::restartStream, {}},
                Step{Call::restartStream, {}}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              std::nullopt,
              true}},
    {"RobotStreamStartBesideAHandlerThatReadsTheStream",
     robotStreamStartBesideAHandlerThat(Call::robotUpdate)},
    {"RobotStreamStartBesideAHandlerThatStartsTheStream",
     robotStreamStartBesideAHandlerThat(Call::robotStartStream)},
    {"RobotStreamStartBesideAHandlerThatStopsTheStream",
     robotStreamStartBesideAHandlerThat(Call::robotStopStream)},
    // The same from the handler of the drop a disconnection makes: its start of the robot's
    // stream waits for the handler of the link it starts, which reads the stream; neither
    // returned, nor the disconnection that joins the first.
    {"RobotStreamStartedByTheDropHandlerBesideTheUpHandler",
     Schedule{{{Step{Call::disconnectOnly, {}}}, {Step{Call::robotUpdate, onReturn(0, 0)}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              Call::robotStartStream,
              false,
              Call::robotUpdate}},
    // A disconnection joins the link's I/O thread while the handler of the link's return holds
    // it; another thread's disconnection returned at once and its reconnection reported the
    // link up, which the first then closed.
    {"ReconnectionBesideADisconnectionWaitingForAHeldHandler",
     Schedule{{{Step{Call::dropLinks, {}}},
               {Step{Call::disconnectOnly, onHandlerHeld(2)}},
               {Step{Call::restartStream, onHandlerHeld(2)}, Step{Call::disconnect, {}}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              std::nullopt,
              false,
              std::nullopt,
              100}},
    // A disconnection waits for a start in flight; a reconnection meanwhile reported the link
    // up, which the disconnection then closed.
    {"ReconnectionBesideADisconnectionWaitingForAStart",
     Schedule{{{Step{Call::startMove, {}}},
               {Step{Call::disconnectOnly, onRequest("start_move", 1)}},
               {Step{Call::restartStream, onRequest("start_move", 1)}, Step{Call::reconnect, {}}}},
              Replies{{lateAccepted(200)}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt}},
    {"TwoReconnectionsReleasedByOneDisconnection", reconnectionsReleasedByOneDisconnection(2)},
    {"ThreeReconnectionsReleasedByOneDisconnection", reconnectionsReleasedByOneDisconnection(3)},
    // The fake drops its links, whose handler holds the link's I/O thread; a reconnection then
    // waits for that worker's end, and the robot's start of the stream, once the main link is
    // back, starts the link beside it. The reconnection replaced the robot's link, whose drop
    // marked its own down.
    {"AReconnectionBesideTheRobotsStreamStart",
     Schedule{{{Step{Call::dropLinks, {}}, Step{Call::robotStartStream, onReturn(1, 2)}},
               {Step{Call::reconnect, onHandlerHeld(1)}, Step{Call::startMove, onReturn(0, 1)},
                Step{Call::stopMove, {}}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              std::nullopt,
              false,
              std::nullopt,
              500}},
    // The fake drops its links; the handler of the drop reconnects while a thread does.
    {"AHandlerThatReconnectsWhileAThreadDoes",
     Schedule{{{Step{Call::dropLinks, {}}},
               {Step{Call::reconnect, onHandlerHeld(1)}, Step{Call::startMove, onReturn(1, 0)},
                Step{Call::stopMove, {}}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              Call::reconnect,
              false,
              std::nullopt,
              100}},
    // The fake drops its links, whose handler holds the link's I/O thread; three reconnections
    // wait for the first's start, which a disconnection then ends. The one asked after that
    // disconnection answered the ended start's failure, though nothing ended the link after it
    // was asked (a start asked after a stop now starts anew).
    {"AReconnectionAfterADisconnectionThatEndedTheStartUnderWay",
     Schedule{
         {{Step{Call::loopOnState, {}}, Step{Call::startMove, onHandlerHeld(2)},
           Step{Call::disconnectOnly, onReturn(2, 0)},
           Step{Call::reconnect, onLine("disconnectNetwork")}},
          {Step{Call::dropLinks, {}}, Step{Call::restartStream, {}},
           Step{Call::reconnect, onLine("disconnectNetwork")}},
          {Step{Call::stopMove, onLineHeld()}, Step{Call::reconnect, onLine("disconnectNetwork")}}},
         Replies{{lateAccepted(60), accepted()}, accepted()},
         Replies{{unanswered()}, refused()},
         Callback{1, 20, 1, onHandlerHeld(1)},
         LineHold{"startMove already start", 1, onRequest("start_move", 1)},
         std::nullopt,
         false,
         std::nullopt,
         400}},
    // A stop of the stream while the robot's start of it waits for the link's handler past the
    // start's bound: the stop gave up, and the stream ran on.
    {"AStopPastTheBoundOfAStreamStart",
     Schedule{{{Step{Call::robotStartStream, {}}}, {Step{Call::robotStopStream, onHandlerHeld(1)}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              std::nullopt,
              false,
              std::nullopt,
              3500,
              std::nullopt,
              true,
              true}},
    // The handler of the drop a disconnection makes disconnects too: on the link's thread,
    // which the first disconnection joins, it returns at once (a mutant that waited for the
    // first passed every other row).
    {"ADropHandlerThatDisconnectsBesideTheDisconnection",
     Schedule{{{Step{Call::disconnectOnly, {}}}, {Step{Call::reconnect, onReturn(0, 0)}}},
              Replies{{}, accepted()},
              Replies{{}, accepted()},
              Callback{},
              std::nullopt,
              Call::disconnectOnly}},
    // An abort while a start resends the stop owed before it: the start is kept from it and
    // ends before its first request (a mutant that let it go on to "eci.fields.in" passed every
    // other row).
    {"AbortWhileAStartResendsAnOwedStop",
     Schedule{{{Step{Call::startMove, {}}, Step{Call::stopMove, {}}, Step{Call::startMove, {}}},
               {Step{Call::abort, Cue{Cue::On::line, "sends stop_move", 2, 0, 0}}}},
              Replies{{}, accepted()},
              Replies{{refused(), lateAccepted(100)}, accepted()},
              Callback{},
              std::nullopt}},
};

}  // namespace kelmon_test::interleaving
