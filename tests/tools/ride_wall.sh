# Riding into a wall at 30 mph crashes the bike; with "Realign After Fall" the
# rider is back on an upright bike within 8 s (his crash timer holds while he
# still moves, also while he is being drawn back) and rides off under
# throttle (walking it back from the wall first, turned a little away).
source "$(dirname "$0")/ride_lib.sh"
script='0 cruise=30; 3 cruise=off; 10 backup=1 steer=0.5; 13 backup=0 steer=0 throttle=0.5'
for mode in Yes No; do
  ride wall_$mode --set arcade=$mode --set auto_align=Yes --ground wall --seconds 14.8 --start-speed 30 --do "$script"
  check wall_$mode 'crashes >= 1 && first_crash > 2 && first_crash < 2.5' "arcade $mode: crashes into the wall"
  check wall_$mode 'crashed == 0 && upright == 1 && final_mph > 3' "arcade $mode: upright and riding again 12.5 s after the crash"
done

# A bike lying on its side at rest (full steering model, no arcade motor to
# lift it) is stood up by "Realign After Fall" and ridden off; without the
# assist it stays down.
ride fallen_Yes --ground flat --set arcade=No --set auto_align=Yes --start-lean 80 --seconds 10 --do '6 throttle=0.5'
check fallen_Yes 'crashes == 0 && upright == 1 && final_mph > 10' "fallen bike stood up and ridden off"
ride fallen_No --ground flat --set arcade=No --set auto_align=No --start-lean 80 --seconds 10 --do '6 throttle=0.5'
check fallen_No 'upright == 0 && (lean > 45 || lean < -45)' "without the assist the fallen bike stays down"
finish
