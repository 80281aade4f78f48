# Riding off a 6 ft ledge at 25 mph lands without a crash, in both steering modes.
source "$(dirname "$0")/ride_lib.sh"
for mode in Yes No; do
  ride drop_$mode --set arcade=$mode --ground ledge --seconds 10 --start-speed 25 --do '0 cruise=25'
  # The ledge is 200 ft ahead: the bike must have gone over it and ridden on.
  check drop_$mode 'crashes == 0 && upright == 1 && displacement > 300 && final_mph > 15' "arcade $mode: lands the 6 ft drop"
done
finish
