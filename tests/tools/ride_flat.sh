# Riding on flat hard-pack with the default setup (automatic shifting on), with
# arcade physics and with the full steering model. Standing, full throttle and
# braking must work in both.
source "$(dirname "$0")/ride_lib.sh"

for mode in Yes No; do
  m=arcade_$mode
  # At rest with no input the rider puts a foot down and the bike stays up,
  # also when it starts off leaning a little.
  ride stand_$m --ground flat --set arcade=$mode --seconds 10
  check stand_$m 'crashes == 0 && upright == 1 && displacement < 1' "$m: stands 10 s"
  ride stand_lean_$m --ground flat --set arcade=$mode --seconds 10 --start-lean 8
  check stand_lean_$m 'crashes == 0 && upright == 1 && lean < 5 && lean > -5' "$m: stands up from 8 degrees"

  # Full throttle from rest shifts up and passes 40 mph within 10 s.
  ride throttle_$m --ground flat --set arcade=$mode --seconds 10 --do '0 throttle=1'
  check throttle_$m 'crashes == 0 && t40 > 0 && t40 <= 10 && gear >= 3' "$m: 40 mph within 10 s through the gears"

  # Full brakes from 40 mph stop within 150 ft.
  ride brake_$m --ground flat --set arcade=$mode --seconds 10 --start-speed 40 --do '0 brakes=1'
  check brake_$m 'crashes == 0 && final_mph < 0.5 && displacement <= 150' "$m: stops from 40 mph within 150 ft"

  # A steady half steer at about 20 mph turns through a full circle in 15 s.
  # With the full steering model a held steer keeps asking for more lean, so
  # there the outcome is only stated.
  ride circle_$m --ground flat --set arcade=$mode --seconds 15 --do '0 cruise=20 steer=0.5'
  [ $mode = Yes ] && verdict=check || verdict=report
  $verdict circle_$m 'crashes == 0 && upright == 1 && (turned_deg >= 360 || turned_deg <= -360)' "$m: full circle at half steer, staying up"
done
finish
