#include "support/session_text_fixture.h"

#include <array>
#include <string_view>

namespace velorin::testing {

namespace {

constexpr std::array<std::string_view, 16> first_names = {
    "Lena", "Jörg", "Amélie", "Tomasz", "Kenji", "Sofía", "Liam", "Noor",
    "Mateus", "Elif", "Pieter", "Ingrid", "Rafael", "Chloé", "Dmitri", "Aoife"};
constexpr std::array<std::string_view, 12> last_names = {
    "Brandt", "Núñez", "Kowalski", "Haraldsen", "Okafor", "Lefèvre",
    "Tanaka", "van Dijk", "Moreau", "Šimek", "Castillo", "Fitzgerald"};

void line(std::string& out, std::string_view indent, std::string_view key, std::string_view value) {
  out += indent;
  out += key;
  out += ": ";
  out += value;
  out += '\n';
}

void driver_entry(std::string& out, int car_idx, std::string_view name, bool pace_car, bool spectator) {
  const std::string number = std::to_string(pace_car ? 0 : car_idx * 3 + 1);
  out += " - CarIdx: " + std::to_string(car_idx) + "\n";
  const std::string_view in = "   ";
  line(out, in, "UserName", name);
  line(out, in, "AbbrevName", pace_car ? "" : std::string(name.substr(0, 1)) + ".");
  line(out, in, "Initials", "");
  line(out, in, "UserID", pace_car ? "-1" : std::to_string(100000 + car_idx * 7919));
  line(out, in, "TeamID", "0");
  line(out, in, "TeamName", name);
  line(out, in, "CarNumber", "\"" + number + "\"");
  line(out, in, "CarNumberRaw", number);
  line(out, in, "CarPath", pace_car ? "safety pcporsche992cup" : (car_idx % 2 ? "bmwm4gt4" : "porsche992rgt3"));
  line(out, in, "CarClassID", std::to_string(pace_car ? 11 : fixture_class_id(car_idx)));
  line(out, in, "CarID", pace_car ? "150" : (car_idx % 2 ? "122" : "169"));
  line(out, in, "CarIsPaceCar", pace_car ? "1" : "0");
  line(out, in, "CarIsAI", "0");
  line(out, in, "CarIsElectric", "0");
  line(out, in, "CarScreenName", pace_car ? "safety pcporsche992cup" : (car_idx % 2 ? "BMW M4 GT4" : "Porsche 911 GT3 R (992)"));
  line(out, in, "CarScreenNameShort", pace_car ? "safety pcporsche992cup" : (car_idx % 2 ? "BMW M4 GT4" : "911 GT3 R"));
  line(out, in, "CarClassShortName", pace_car ? "" : fixture_class_name(car_idx));
  line(out, in, "CarClassRelSpeed", pace_car ? "0" : (car_idx % 2 ? "42" : "53"));
  line(out, in, "CarClassLicenseLevel", "0");
  line(out, in, "CarClassMaxFuelPct", "1.000 %");
  line(out, in, "CarClassWeightPenalty", "0.000 kg");
  line(out, in, "CarClassPowerAdjust", "0.000 %");
  line(out, in, "CarClassDryTireSetLimit", "0 %");
  line(out, in, "CarClassColor", pace_car ? "0xffffff" : fixture_class_color(car_idx));
  line(out, in, "CarClassEstLapTime", car_idx % 2 ? "151.2031" : "137.4873");
  line(out, in, "IRating", std::to_string(pace_car ? 1 : fixture_irating(car_idx)));
  line(out, in, "LicLevel", pace_car ? "1" : "14");
  line(out, in, "LicSubLevel", pace_car ? "1" : std::to_string(200 + car_idx));
  line(out, in, "LicString", pace_car ? "R 0.01" : "B " + std::to_string(2 + car_idx % 2) + "." + std::to_string(10 + car_idx));
  line(out, in, "LicColor", "0xundefined");
  line(out, in, "IsSpectator", spectator ? "1" : "0");
  line(out, in, "CarDesignStr", "1,ffffff,000000,ee0000");
  line(out, in, "HelmetDesignStr", "57,000000,ffffff,ee0000");
  line(out, in, "SuitDesignStr", "10,000000,ffffff,ee0000");
  line(out, in, "BodyType", "0");
  line(out, in, "FaceType", "0");
  line(out, in, "HelmetType", "0");
  line(out, in, "CarNumberDesignStr", "0,0,ffffff,777777,000000");
  line(out, in, "CarSponsor_1", "0");
  line(out, in, "CarSponsor_2", "0");
  line(out, in, "ClubName", "Benelux");
  line(out, in, "ClubID", "27");
  line(out, in, "DivisionName", "Division 3");
  line(out, in, "DivisionID", "2");
  line(out, in, "CurDriverIncidentCount", "0");
  line(out, in, "TeamIncidentCount", "0");
}

}  // namespace

std::string fixture_driver_name(int car_idx) {
  std::string name(first_names[static_cast<std::size_t>(car_idx) % first_names.size()]);
  name += ' ';
  name += last_names[static_cast<std::size_t>(car_idx * 5) % last_names.size()];
  return name;
}

std::string fixture_class_color(int car_idx) { return car_idx % 2 ? "0x33ceff" : "0xffda59"; }
std::string fixture_class_name(int car_idx) { return car_idx % 2 ? "GT4" : "GT3"; }
int fixture_class_id(int car_idx) { return car_idx % 2 ? 4088 : 2708; }
int fixture_irating(int car_idx) { return 1200 + (car_idx * 137) % 2400; }

std::string make_session_text(const SessionTextOptions& options) {
  std::string out;
  out.reserve(4096 + 1700 * static_cast<std::size_t>(options.cars + options.spectators + 1));
  out += "---\nWeekendInfo:\n";
  const std::string_view in = " ";
  line(out, in, "TrackName", "spa 2024 up");
  line(out, in, "TrackID", "525");
  line(out, in, "TrackLength", "6.93 km");
  line(out, in, "TrackLengthOfficial", "7.00 km");
  line(out, in, "TrackDisplayName", "Circuit de Spa-Francorchamps");
  line(out, in, "TrackDisplayShortName", "Spa");
  line(out, in, "TrackConfigName", "Grand Prix");
  line(out, in, "TrackCity", "Stavelot");
  line(out, in, "TrackCountry", "Belgium");
  line(out, in, "TrackAltitude", "401.93 m");
  line(out, in, "TrackNumTurns", "19");
  line(out, in, "TrackPitSpeedLimit", "60.00 kph");
  line(out, in, "TrackType", "road course");
  line(out, in, "TrackDirection", "neutral");
  line(out, in, "TrackWeatherType", "Static");
  line(out, in, "TrackSkies", "Partly Cloudy");
  line(out, in, "TrackSurfaceTemp", "31.48 C");
  line(out, in, "TrackAirTemp", "22.56 C");
  line(out, in, "SeriesID", "231");
  line(out, in, "SeasonID", "4855");
  line(out, in, "SessionID", "245678901");
  line(out, in, "SubSessionID", std::to_string(options.subsession_id));
  line(out, in, "LeagueID", "0");
  line(out, in, "Official", "1");
  line(out, in, "RaceWeek", "3");
  line(out, in, "EventType", "Race");
  line(out, in, "Category", "Road");
  line(out, in, "SimMode", "full");
  line(out, in, "TeamRacing", "0");
  line(out, in, "NumCarClasses", "2");
  line(out, in, "NumCarTypes", "3");
  out += " WeekendOptions:\n";
  line(out, "  ", "NumStarters", std::to_string(options.cars));
  line(out, "  ", "StartingGrid", "2x2 inline pole on left");
  line(out, "  ", "QualifyScoring", "best lap");
  line(out, "  ", "CourseCautions", "off");
  line(out, "  ", "StandingStart", "0");
  line(out, "  ", "Restarts", "single file");
  line(out, "  ", "WeatherType", "Specified / Static Sky");
  line(out, "  ", "Unofficial", "0");
  line(out, "  ", "CommercialMode", "consumer");
  line(out, "  ", "NightMode", "variable");
  line(out, "  ", "IsFixedSetup", "0");
  line(out, "  ", "StrictLapsChecking", "default");
  line(out, "  ", "HasOpenRegistration", "0");
  line(out, "  ", "HardcoreLevel", "1");
  out += "\nSessionInfo:\n Sessions:\n";
  const std::array<std::pair<std::string_view, std::string_view>, 3> sessions = {
      std::pair{"Practice", "PRACTICE"}, std::pair{"Lone Qualify", "QUALIFY"}, std::pair{"Race", "RACE"}};
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    out += " - SessionNum: " + std::to_string(i) + "\n";
    line(out, "   ", "SessionLaps", "unlimited");
    line(out, "   ", "SessionTime", "1800.0000 sec");
    line(out, "   ", "SessionNumLapsToAvg", "0");
    line(out, "   ", "SessionType", sessions[i].first);
    line(out, "   ", "SessionTrackRubberState", "moderate usage");
    line(out, "   ", "SessionName", sessions[i].second);
    line(out, "   ", "SessionSubType", "");
    line(out, "   ", "SessionSkipped", "0");
    line(out, "   ", "SessionRunGroupsUsed", "0");
    line(out, "   ", "SessionEnforceTireCompoundChange", "0");
    line(out, "   ", "ResultsPositions", "");
    line(out, "   ", "ResultsFastestLap", "");
    out += "   - CarIdx: 255\n     FastestLap: 0\n     FastestTime: -1.0000\n";
    line(out, "   ", "ResultsAverageLapTime", "-1.0000");
    line(out, "   ", "ResultsNumCautionFlags", "0");
    line(out, "   ", "ResultsOfficial", "0");
  }
  out += "\nCameraInfo:\n Groups:\n - GroupNum: 1\n   GroupName: Nose\n   Cameras:\n   - CameraNum: 1\n"
         "     CameraName: CamNose\n - GroupNum: 2\n   GroupName: Gearbox\n   Cameras:\n   - CameraNum: 1\n"
         "     CameraName: CamGearbox\n";
  out += "\nRadioInfo:\n SelectedRadioNum: 0\n Radios:\n - RadioNum: 0\n   HopCount: 2\n   NumFrequencies: 7\n"
         "   TunedToFrequencyNum: 0\n   ScanningIsOn: 1\n   Frequencies:\n   - FrequencyNum: 0\n"
         "     FrequencyName: \"@ALLTEAMS\"\n     Priority: 12\n     CarIdx: -1\n";
  out += "\nDriverInfo:\n";
  line(out, in, "DriverCarIdx", std::to_string(options.player_car_idx));
  line(out, in, "DriverUserID", std::to_string(100000 + options.player_car_idx * 7919));
  line(out, in, "PaceCarIdx", options.pace_car ? "0" : "-1");
  line(out, in, "DriverHeadPosX", "-0.042");
  line(out, in, "DriverCarIdleRPM", "1100.000");
  line(out, in, "DriverCarRedLine", "9250.000");
  line(out, in, "DriverCarEngCylinderCount", "6");
  line(out, in, "DriverCarFuelKgPerLtr", "0.750");
  line(out, in, "DriverCarFuelMaxLtr", "120.000");
  line(out, in, "DriverCarMaxFuelPct", "1.000");
  line(out, in, "DriverCarGearNumForward", "6");
  line(out, in, "DriverCarSLFirstRPM", "7800.000");
  line(out, in, "DriverCarSLShiftRPM", "8700.000");
  line(out, in, "DriverCarSLLastRPM", "8900.000");
  line(out, in, "DriverCarSLBlinkRPM", "9100.000");
  line(out, in, "DriverCarVersion", "2024.03.12.01");
  line(out, in, "DriverPitTrkPct", "0.953427");
  line(out, in, "DriverCarEstLapTime", "137.4873");
  line(out, in, "DriverSetupName", "spa_race_v2.sto");
  line(out, in, "DriverSetupIsModified", "0");
  line(out, in, "DriverSetupLoadTypeName", "user");
  line(out, in, "DriverSetupPassedTech", "1");
  line(out, in, "DriverIncidentCount", "0");
  out += " Drivers:\n";
  if (options.pace_car) driver_entry(out, 0, "Pace Car", true, false);
  for (int car = 1; car <= options.cars; ++car) driver_entry(out, car, fixture_driver_name(car), false, false);
  for (int i = 0; i < options.spectators; ++i) {
    int car = options.cars + 1 + i;
    driver_entry(out, car, "Spectator " + std::to_string(i + 1), false, true);
  }
  out += "\nSplitTimeInfo:\n Sectors:\n";
  for (int sector = 0; sector < 7; ++sector) {
    out += " - SectorNum: " + std::to_string(sector) + "\n";
    line(out, "   ", "SectorStartPct", std::to_string(sector / 7.0));
  }
  out += "\nCarSetup:\n UpdateCount: 1\n TiresAero:\n  LeftFront:\n   StartingPressure: 152.0 kPa\n"
         "   LastHotPressure: 152.0 kPa\n   TreadRemaining: 100%, 100%, 100%\n";
  out += "\n...\n";
  return out;
}

std::string make_alias_bomb_text(std::size_t aliases, std::size_t name_chars) {
  std::string out = "WeekendInfo:\n TrackName: hostile\n TrackDisplayName: Hostile Ring\n TrackID: 9\n"
                    "DriverInfo:\n DriverCarIdx: 0\n Drivers: [&d {CarIdx: 0, UserName: " +
                    std::string(name_chars, 'A') +
                    ", CarNumber: \"1\", CarScreenName: Car, CarClassID: 1, IRating: 1500, LicString: A 4.00}";
  out.reserve(out.size() + aliases * 4 + 2);
  for (std::size_t i = 0; i < aliases; ++i) out += ", *d";
  out += "]\n";
  return out;
}

}  // namespace velorin::testing
