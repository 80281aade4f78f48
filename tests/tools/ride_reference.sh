# Reference rides: short scripted rides on the flat test ground and down the
# motocross track's start straight, their outcomes pinned. The figures were
# taken from the optimised build and the debug build with sanitizers, whose
# telemetry agreed to the last printed digit on every tick; the tolerances
# are a few steps of that rounding, less than a change of 2 ft lbf at one
# point of the engine's torque table moves the speed at 5 s.
source "$(dirname "$0")/ride_lib.sh"

for mode in Yes No; do
  # Full throttle from rest on hard-pack: the rear tyre spins in first gear
  # (so the shifter waits), then the gears come one every half second or so.
  ride throttle_$mode --ground flat --set arcade=$mode --seconds 5 --every 0.25 --do '0 throttle=1'
done
near throttle_Yes distance 225.7 1 "arcade Yes: distance in 5 s"
near throttle_Yes t40 3.06 0.02 "arcade Yes: time to 40 mph"
near throttle_Yes final_mph 65.5 0.3 "arcade Yes: speed at 5 s"
near throttle_No distance 235.5 1 "full steering model: distance in 5 s"
near throttle_No t40 2.97 0.02 "full steering model: time to 40 mph"
near throttle_No final_mph 68.4 0.3 "full steering model: speed at 5 s"
for mode in Yes No; do
  near throttle_$mode gear 1 0 3.00 "arcade $mode: still in first at 3 s"
  near throttle_$mode gear 2 0 3.50 "arcade $mode: second at 3.5 s"
  near throttle_$mode gear 3 0 4.00 "arcade $mode: third at 4 s"
  near throttle_$mode gear 4 0 5.00 "arcade $mode: fourth at 5 s"
done

# A steer step at 20 mph: the arcade bike leans to the asked -0.4 x 45
# degrees within half a second; the full model leans on steadily.
for mode in Yes No; do
  ride steer_$mode --ground flat --set arcade=$mode --seconds 4 --every 0.25 --do '0 cruise=20; 3 steer=0.4'
done
near steer_Yes lean 0 0.2 3.00 "arcade Yes: upright before the step"
near steer_Yes lean -15.1 0.3 3.25 "arcade Yes: lean a quarter second after the step"
near steer_Yes lean -18.0 0.3 3.50 "arcade Yes: lean held at the asked angle"
near steer_Yes x 1028.8 0.2 4.00 "arcade Yes: turned off the line"
near steer_No lean -5.2 0.3 3.25 "full steering model: lean a quarter second after the step"
near steer_No lean -13.5 0.3 3.50 "full steering model: lean half a second after the step"
near steer_No lean -29.8 0.3 4.00 "full steering model: lean a second after the step"
near steer_No x 1025.6 0.2 4.00 "full steering model: turned off the line"

# Both brakes from 40 mph.
for mode in Yes No; do
  ride brake_$mode --ground flat --set arcade=$mode --seconds 5 --every 0.25 --start-speed 40 --do '0 brakes=1'
done
near brake_Yes mph 22.6 0.3 1.00 "arcade Yes: speed 1 s into braking"
near brake_Yes displacement 66.5 0.5 "arcade Yes: stopping distance"
near brake_No mph 23.3 0.3 1.00 "full steering model: speed 1 s into braking"
near brake_No displacement 68.8 0.5 "full steering model: stopping distance"

# Full throttle from the motocross starting gate down the start straight.
if [ -f "$RUTLINE_GAME_DIR/motocross/terrain.hf" ]; then
  export QZ_HOME=$RUTLINE_GAME_DIR
  ride start --track motocross --seconds 5 --every 0.25 --do '0 throttle=1'
  near start crashes 0 0 "no crash off the gate"
  near start distance 207.5 1 "motocross: distance in 5 s"
  near start t40 3.31 0.02 "motocross: time to 40 mph"
  near start gear 4 0 "motocross: fourth gear at 5 s"
  near start final_mph 60.9 0.3 "motocross: speed at 5 s"
else
  echo "no motocross track in $RUTLINE_GAME_DIR: start straight not ridden"
fi
finish
