// Error codes of the library's category "kelmon-SDK": 0 success, negative codes from the
// controller, 255 and above the library's own. Texts come in English and Chinese.
#pragma once

#include <string>
#include <system_error>

namespace tarvo::internal {

enum class ApiErrorCode : int {
  // General and controller state
  success = 0,
  generalFailure = -1,
  eStopState = -3,
  operateModeUnsupported = -16,
  powerStateUnsupported = -17,
  taskSpaceUnsupported = -18,
  controlModeUnsupported = -19,
  robotMovingUnsupported = -20,
  // Inverse kinematics
  ikError = -32,
  ikSingularity = -33,
  ikOverLimit = -34,
  ikOutOfWorkingSpace = -35,
  ikTargetOutOfWorkingSpace = -36,
  ikTooLargeStep = -37,
  ikJointConfigData = -38,
  ikInputData = -39,
  ikNearSingularity = -40,
  ikAlgorithmFailure = -41,
  // Protocol and data keys
  protocolParsingError = -257,
  invalidDataKey = -258,
  invalidCommandKey = -259,
  protocolMismatch = -260,
  invalidGetKey = -272,
  dataUnreadable = -273,
  // File transfer and project files
  fileFunctionMismatch = -277,
  invalidProjectZip = -278,
  filePathNotFound = -279,
  fileOpenFailed = -280,
  wrongFileType = -281,
  fileOversized = -283,
  fileSendFailed = -284,
  fileSendTimeout = -285,
  // Setting and monitoring data, commands
  dataNotWritable = -288,
  setDataMergeFailed = -289,
  setDataFailed = -290,
  monitorDataFailed = -304,
  monitorDataDuplicated = -305,
  unfinishedCommand = -320,
  // Path recording
  pathTooShort = -337,
  pathExceedsJointLimit = -338,
  pathExceedsVelocityLimit = -339,
  pathNotStartedIdle = -340,
  pathNotEndedIdle = -341,
  pathPowerOff = -342,
  pathCacheEmpty = -352,
  pathSaveFailed = -353,
  // Mode, power and drag switching
  switchModeFailed = -513,
  switchPowerFailed = -514,
  switchDragFailed = -515,
  // Calibration, simulation, drag, limits, time, address
  notAtMechanicalZero = -10005,
  simulationSignalNotFound = -10030,
  dragLoadNotSet = -10040,
  softLimitExceedsMechanical = -10051,
  ntpSyncFailed = -10065,
  invalidIpAddress = -10101,
  // Real-time mode
  rtNetworkError = -28672,
  rtSwitchFailed = -28688,
  rtUnsupportedFrequency = -28689,
  rtAlreadyMoving = -28705,
  rtRequestImpossible = -28706,
  rtStartAtSingularity = -28707,
  rtInvalidArguments = -28708,
  rtCollision = -28709,
  rtEStopPressed = -28710,
  rtGeneralReject = -28711,
  // Force-control state, load, IO, registers, programs, rail
  fcModuleErrorState = -10079,
  loadMassExceedsLimit = -10141,
  ioBoundAsSystemIo = -14010,
  doSignalNotFound = -14501,
  readRegisterFailed = -17001,
  writeRegisterFailed = -17002,
  rlProgramHasRun = -17320,
  railNeedsSafetyAreaOff = -17407,
  // Force control
  fcUnfinishedCommands = -41400,
  fcToolTooLong = -41419,
  fcModelError = -41420,
  fcNotRunning = -41421,
  fcResumeFailed = -41422,
  fcSearchUnavailable = -41425,
  fcSearchRunning = -41426,
  fcOverlayNotSetUp = -41427,
  fcOverlayNotStarted = -41428,
  fcOverlayNotPaused = -41429,
  fcUnsupportedType = -41430,
  fcNotJointMode = -41431,
  fcNotCartesianMode = -41432,
  fcNotCartesianImpedance = -41433,
  fcJointForceExceedsLimit = -41434,
  fcForceExceedsLimit = -41435,
  fcSoftLimitDisabled = -41442,
  fcStiffnessInvalid = -41444,
  fcPowerOffDuringInit = -41448,
  fcInitFailed = -41449,
  fcStopped = -41457,
  fcModeForbidden = -41459,
  // Motion planning
  moveZoneCanceled = -50000,
  moveErrorState = -50001,
  moveTargetUnreachable = -50002,
  moveAdjacentPoints = -50003,
  moveCircleStartTarget = -50004,
  moveCircleStartAux = -50005,
  moveCircleAuxTarget = -50006,
  moveCirclePoints = -50007,
  moveCircleInLine = -50008,
  moveCircleNarrowRadius = -50009,
  moveCircleInvalid = -50010,
  moveTrajectoryFailure = -50019,
  moveConfUnresolved = -50021,
  movePathShorterThanZone = -50027,
  moveLockAxisInconsistent = -50033,
  moveLockAxisUnreachable = -50034,
  moveJointsUnreachable = -50101,
  moveSingularity = -50102,
  moveWrongConf = -50103,
  moveTorqueLimit = -50104,
  moveInvalidPosture = -50112,
  movePostureDeviation = -50113,
  moveLookaheadUnreachable = -50114,
  movePassSingularity = -50115,
  moveTargetPostureDiffers = -50118,
  moveAvoidSingularityTarget = -50120,
  moveAvoidSingularityAngle = -50121,
  moveSamplingShortage = -50204,
  moveCommandGap = -50205,
  moveInternalTrajectoryError = -50208,
  moveCollided = -50401,
  moveToolWobjFailure = -50501,
  moveAxesMismatch = -50512,
  moveInvalidRate = -50513,
  moveInvalidStep = -50514,
  moveInvalidCoordinate = -50515,
  moveInvalidIndex = -50516,
  moveAlreadyAtTarget = -50518,
  moveInvalidTarget = -50519,
  moveJointLocked = -50525,
  // Projects, controller state, load, paths, diagnosis, singularity avoidance
  projectNotFound = -60005,
  controllerErrorState = -60014,
  invalidLoad = -60200,
  pathNotFound = -60511,
  savingDiagnosis = -60611,
  avoidSingularityAxis4NotZero = -60702,
  avoidSingularityWristCondition = -60704,
  avoidSingularityJointWayCondition = -60706,
  // The library's own codes
  uninitialized = 255,
  networkConnection = 256,
  responseUnresolved = 257,
  parameterExceedLimit = 258,
  argumentInvalid = 259,
  invalidTransformation = 260,
  axisMismatch = 261,
  motionControlModeError = 262,
  timeout = 263,
  duplicateOperation = 264,
  udpSocket = 265,
  connectionSetupFailed = 266,
  unregisteredEvent = 272,
  calibrationFrameError = 273,
  rtAddressInvalid = 512,
  rtFieldsUnsupported = 513,
  moveEmptyCache = 768,
  robotStopping = 769,
};

class ApiErrorCategory : public std::error_category {
 public:
  ~ApiErrorCategory() override;

  const char* name() const noexcept override;
  // The code's text in the current language; a code outside the catalogue gets the text
  // of generalFailure.
  std::string message(int code) const override;
};

// The one category object of the process.
const ApiErrorCategory& apiErrorCategory();

std::error_code make_error_code(ApiErrorCode code);
std::error_code make_error_code(int code);

}  // namespace tarvo::internal

namespace std {
template <>
struct is_error_code_enum<tarvo::internal::ApiErrorCode> : true_type {};
}  // namespace std
